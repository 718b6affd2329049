// Growable packet buffers and the framework's formatted printing.
//
// Conversions: everything printf knows for integers, floating point, chars,
// strings and pointers, plus
//   %J  a JSON string literal with its quotes; control bytes, quotes,
//       backslashes and bytes that are not valid UTF-8 are escaped (\u00XX);
//       a null pointer prints null
//   %Q  SQL text with single quotes doubled (the caller writes the
//       surrounding quotes); a null pointer prints nothing
//   %W  percent-encoding (see percent.h)
//   %Ld %Lu %Lx %LX  64-bit integers
#pragma once
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct VXPKT {
    std::string data;
    size_t rd = 0;  // where the service-message readers (vxpdu.h) go on

    const char* c_str() const { return data.c_str(); }
    size_t size() const { return data.size(); }
    void clear() {
        data.clear();
        rd = 0;
    }
};
using VXPKTPtr = std::unique_ptr<VXPKT>;

VXPKTPtr newVXPKT(size_t reserve = 0);

// Appends the formatted text; returns the number of bytes appended.
int mpPutStrFmt(VXPKT* mp, const char* fmt, ...);
int mpPutStrFmtV(VXPKT* mp, const char* fmt, va_list ap);
void mpPutUChar(VXPKT* mp, unsigned char c);
void mpPutStr(VXPKT* mp, std::string_view text);

namespace vx {

// The same formatting into a std::string.
std::string format(const char* fmt, ...);
std::string formatV(const char* fmt, va_list ap);
void appendFormatV(std::string& out, const char* fmt, va_list ap);

void appendJsonString(std::string& out, std::string_view text);
void appendSqlText(std::string& out, std::string_view text);

}  // namespace vx
