/*
 * Maps the user's POSIX locale to the 8-bit character set its programs save text in. The locale
 * name becomes a Windows locale identifier through kLocaleNames, and the identifier becomes a
 * character set through kLocaleCharsets, with CP1252 when nothing matches. Text in such a set is
 * converted to UTF-8 through iconv, dropping bytes the set rejects. isValidUtf8 separately checks
 * whether bytes already are strict UTF-8.
 */
#include "code_page.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace os {

namespace {

// Windows locale identifiers and the character set their programs save text in.
struct LocaleCharset {
    unsigned id;
    const char* charset;
};
constexpr LocaleCharset kLocaleCharsets[] = {
    {0x804, "GBK"}, {0x1004, "GBK"},
    {0xc04, "BIG5-HKSCS:2004"}, {0x1405, "BIG5-HKSCS:2004"},
    {0x404, "BIG5"},
    {0x411, "MS_KANJI"},
    {0x412, "EUC-KR"},
    {0x419, "CP1251"}, {0x819, "CP1251"}, {0x4b6, "CP1251"}, {0x42f, "CP1251"},
    {0x141a, "CP1251"}, {0x5e4, "CP1251"}, {0x423, "CP1251"},
    {0x415, "CP1250"}, {0x405, "CP1250"}, {0x41b, "CP1250"}, {0x424, "CP1250"},
    {0xc1a, "CP1250"}, {0x41a, "CP1250"}, {0x418, "CP1250"}, {0x41c, "CP1250"},
    {0x41f, "CP1254"},
    {0x408, "CP1253"},
    {0x40d, "CP1255"},
    {0x42a, "CP1258"},
    // Arabic text files of Windows origin are in the Arabic code page.
    {0x401, "CP1256"}, {0x801, "CP1256"}, {0xc01, "CP1256"}, {0x1001, "CP1256"},
    {0x1401, "CP1256"}, {0x1801, "CP1256"}, {0x1c01, "CP1256"}, {0x2001, "CP1256"},
    {0x2401, "CP1256"}, {0x2801, "CP1256"}, {0x2c01, "CP1256"}, {0x3001, "CP1256"},
    {0x3401, "CP1256"}, {0x3801, "CP1256"}, {0x3c01, "CP1256"}, {0x4001, "CP1256"},
    // Armenian has no Windows code page; its 8-bit files are ARMSCII-8.
    {0x42b, "ARMSCII-8"},
};

// POSIX locale names ("ll_TT" first, then a language alone) onto those
// identifiers.
struct LocaleName {
    const char* name;
    unsigned id;
};
// The order here does not decide matches: localeId scans the table twice, first for the exact
// name, then for the language alone.
constexpr LocaleName kLocaleNames[] = {
    {"zh_CN", 0x804}, {"zh_SG", 0x1004}, {"zh_HK", 0xc04}, {"zh_MO", 0x1404},
    {"zh_TW", 0x404}, {"ja_JP", 0x411}, {"ko_KR", 0x412},
    {"ru_RU", 0x419}, {"ru_MD", 0x819}, {"mk_MK", 0x42f}, {"bs_BA", 0x141a},
    {"be_BY", 0x423}, {"pl_PL", 0x415}, {"cs_CZ", 0x405}, {"sk_SK", 0x41b},
    {"sl_SI", 0x424}, {"sr_RS", 0xc1a}, {"hr_HR", 0x41a}, {"ro_RO", 0x418},
    {"sq_AL", 0x41c}, {"tr_TR", 0x41f}, {"el_GR", 0x408}, {"he_IL", 0x40d},
    {"vi_VN", 0x42a}, {"hy_AM", 0x42b},
    {"ar_SA", 0x401}, {"ar_IQ", 0x801}, {"ar_EG", 0xc01}, {"ar_LY", 0x1001},
    {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1c01}, {"ar_OM", 0x2001},
    {"ar_YE", 0x2401}, {"ar_SY", 0x2801}, {"ar_JO", 0x2c01}, {"ar_LB", 0x3001},
    {"ar_KW", 0x3401}, {"ar_AE", 0x3801}, {"ar_BH", 0x3c01}, {"ar_QA", 0x4001},
    {"zh", 0x804}, {"ja", 0x411}, {"ko", 0x412}, {"ru", 0x419}, {"mk", 0x42f},
    {"be", 0x423}, {"pl", 0x415}, {"cs", 0x405}, {"sk", 0x41b}, {"sl", 0x424},
    {"sr", 0xc1a}, {"hr", 0x41a}, {"ro", 0x418}, {"sq", 0x41c}, {"tr", 0x41f},
    {"el", 0x408}, {"he", 0x40d}, {"vi", 0x42a}, {"hy", 0x42b}, {"ar", 0xc01},
};

// The locale the user runs under, in the order POSIX gives them weight.
}  // namespace

unsigned localeId() {
    std::string name;
    // The first of these that is set and non-empty wins. If none is, the name stays empty and the
    // result is 0.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    // Drops the codeset and modifier: "ru_RU.UTF-8@x" becomes "ru_RU", and its language becomes
    // "ru".
    name = name.substr(0, name.find_first_of(".@"));
    std::string language = name.substr(0, name.find('_'));
    for (const auto& l : kLocaleNames)
        if (name == l.name) return l.id;
    for (const auto& l : kLocaleNames)
        if (language == l.name) return l.id;
    return 0;
}

// Example: LANG=zh_TW.UTF-8 gives 0x404 and so "BIG5"; the codeset named in the locale plays no
// part.
const char* localeCharset() {
    unsigned id = localeId();
    for (const auto& c : kLocaleCharsets)
        if (c.id == id) return c.charset;
    return "CP1252";
}

// glibc knows some character sets under another name than libiconv.
iconv_t openConversion(const std::string& to, const std::string& from) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1) && from == "BIG5-HKSCS:2004")
        cd = iconv_open(to.c_str(), "BIG5-HKSCS");
    return cd;
}

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t follow;
        uint32_t cp;
        // Lead bytes C0 and C1 could only start overlong two-byte forms, so they are rejected
        // here; longer overlongs are caught after decoding.
        if (c >= 0xC2 && c <= 0xDF) follow = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) follow = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) follow = 3, cp = c & 0x07;
        else return false;
        // Fewer than follow bytes remain after the lead byte, so the sequence is cut off by the
        // end of the string.
        if (n - i <= follow) return false;
        for (size_t k = 1; k <= follow; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC, which passes the range check
            // below.
            cp = (cp << 6) | (b & 0x3F);
        }
        if ((follow == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (follow == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += follow + 1;
    }
    return true;
}

bool toUtf8(std::string_view bytes, const char* charset, std::string* out) {
    out->clear();
    iconv_t cd = openConversion("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buf[4096];
    // Output passes through a 4096-byte buffer, appended after every iconv call, whether that call
    // converted everything, filled the buffer or stopped at a bad byte.
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out->append(buf, static_cast<size_t>(o - buf));
        // E2BIG only means the buffer was full, so the loop goes on with it emptied; success ends
        // the loop because no input is left.
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // A truncated tail, or any other error, ends conversion, and the function still returns
        // true.
        if (errno != EILSEQ) break;  // EINVAL: a sequence cut by the end
        // A byte the set does not know: left out, the rest still converted.
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    return true;
}

}  // namespace os
