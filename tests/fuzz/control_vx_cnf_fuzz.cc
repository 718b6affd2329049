// vx.cnf from anywhere (an editor, an older version, a broken disk): reading
// never fails, and a value set is read back as given while the other lines
// keep their bytes. Input: a key, a NUL, a value, a NUL, the file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "atomic_file.h"
#include "vx_cnf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/brenla_fuzz_vx_cnf_" + std::to_string(::getpid());
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t a = in.find('\0');
    size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
    if (b == std::string_view::npos) return 0;
    std::string key(in.substr(0, a)), value(in.substr(a + 1, b - a - 1)), file(in.substr(b + 1));
    if (!ctl::WriteFileAtomically(path, file, 0600)) return 0;
    ctl::VxCnf cnf(path);
    cnf.GetValue(key, false);
    cnf.GetValue(key, true);
    cnf.HasLineBeginning(key);
    ctl::CacheSizeGB(cnf);
    std::vector<std::string> before;
    if (!cnf.ReadLines(&before)) return 0;
    for (bool quoted : {false, true}) {
        ctl::WriteFileAtomically(path, file, 0600);
        if (!cnf.SetValue(key, value, quoted)) continue;
        if (cnf.GetValue(key, quoted) != value) __builtin_trap();
        // One line replaced or added; every other line keeps its bytes.
        std::vector<std::string> after;
        if (!cnf.ReadLines(&after)) __builtin_trap();
        if (after.size() != before.size() && after.size() != before.size() + 1) __builtin_trap();
        int changed = 0;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i] != after[i] && (++changed > 1 || !ctl::VxCnf::LineHasKey(before[i], key))) __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
