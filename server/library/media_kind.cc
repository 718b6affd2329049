/*
 * Maps a file extension to a media kind by lowering its case and searching one constant table in
 * order.
 */
#include "media_kind.h"

#include <cctype>
#include <string>

namespace {

struct KindRow {
    const char* ext;
    MediaKind kind;
};

constexpr KindRow kKinds[] = {
    {"mp4", MediaKind::Video},  {"m4v", MediaKind::Video},  {"mov", MediaKind::Video},
    {"mkv", MediaKind::Video},  {"avi", MediaKind::Video},  {"wmv", MediaKind::Video},
    {"asf", MediaKind::Video},  {"flv", MediaKind::Video},  {"webm", MediaKind::Video},
    {"mpg", MediaKind::Video},  {"mpeg", MediaKind::Video}, {"m2ts", MediaKind::Video},
    {"mts", MediaKind::Video},  {"ts", MediaKind::Video},   {"vob", MediaKind::Video},
    {"dat", MediaKind::Video},  {"3gp", MediaKind::Video},  {"3g2", MediaKind::Video},
    {"ogv", MediaKind::Video},  {"divx", MediaKind::Video}, {"rm", MediaKind::Video},
    {"rmvb", MediaKind::Video}, {"tp", MediaKind::Video},   {"trp", MediaKind::Video},
    {"mp3", MediaKind::Audio},  {"m4a", MediaKind::Audio},  {"aac", MediaKind::Audio},
    {"wma", MediaKind::Audio},  {"flac", MediaKind::Audio}, {"wav", MediaKind::Audio},
    {"ogg", MediaKind::Audio},  {"oga", MediaKind::Audio},  {"opus", MediaKind::Audio},
    {"aif", MediaKind::Audio},  {"aiff", MediaKind::Audio}, {"ape", MediaKind::Audio},
    {"mpc", MediaKind::Audio},  {"wv", MediaKind::Audio},   {"m4b", MediaKind::Audio},
    {"jpg", MediaKind::Image},  {"jpeg", MediaKind::Image}, {"png", MediaKind::Image},
    {"gif", MediaKind::Image},  {"bmp", MediaKind::Image},  {"tif", MediaKind::Image},
    {"tiff", MediaKind::Image}, {"webp", MediaKind::Image},
};

}  // namespace

MediaKind mediaKindOfExt(std::string_view ext) {
    // Only one leading dot is dropped, so "..mp4" finds nothing.
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    // No table entry is longer than four characters, so longer text cannot match and skips the
    // copy.
    if (ext.empty() || ext.size() > 6) return MediaKind::None;
    std::string lower(ext);
    // Each char is cast to unsigned char before tolower, since negative values other than EOF are
    // undefined for it. So ".MP4" and "mp4" both end up as "mp4".
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& row : kKinds)
        if (lower == row.ext) return row.kind;
    return MediaKind::None;
}
