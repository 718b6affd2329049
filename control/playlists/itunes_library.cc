/*
 * Turns the text of an iTunes XML property list into playlists of local paths, using Qt's stream
 * reader. One pass walks the top dict. The Tracks dict fills a map from track id to path, and each
 * Playlists entry looks its Track IDs up in that map, so items resolve only when the tracks come
 * before the playlists in the file. readDict walks every dict level, and lambdas decide for each
 * key whether to read or skip its value. After the walk the reader runs to the end, so a cut file
 * becomes an error rather than a partial library.
 */
#include "itunes_library.h"

#include <QStandardPaths>
#include <QXmlStreamReader>

#include <fstream>
#include <map>
#include <sstream>

#include "location.h"

namespace ctl {

namespace {

// Element names match without regard to case, so "Dict" or "KEY" also match.
bool is(const QXmlStreamReader& r, const char* name) {
    return r.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Calls `value(key)` for each key of the dict the reader stands in; `value`
// must read or skip the value element it stands on.
template <class F>
void readDict(QXmlStreamReader& r, F value) {
    // Elements that are not keys are skipped, which keeps the walk aligned on key/value pairs.
    while (r.readNextStartElement()) {
        if (!is(r, "key")) {
            r.skipCurrentElement();
            continue;
        }
        QString key = r.readElementText();
        if (!r.readNextStartElement()) break;  // a key without a value ends the dict
        // The callback must consume the value element; if it left the element unread, the next
        // readNextStartElement would descend into it.
        value(key);
    }
}

// Text of child elements is included, so a value holding nested markup still gives its full text.
std::string text(QXmlStreamReader& r) { return r.readElementText(QXmlStreamReader::IncludeChildElements).toStdString(); }

const int kSystemKinds[] = {2, 3, 4, 10, 22, 26, 31, 203};

}  // namespace

// *out is reset first, and the library is built in a local and moved out only on success, so a
// false return always leaves the caller an empty library.
bool ParseITunesLibrary(std::string_view xml, const std::string& folder, ITunesLibrary* out, std::string* error) {
    *out = ITunesLibrary();
    // fromRawData does not copy the bytes; the view outlives the reader because both live only
    // inside this call.
    QXmlStreamReader r(QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
    std::map<std::string, std::string> locations;  // track id -> path
    ITunesLibrary lib;
    bool sawTop = false;
    // Only a plist root whose first child is a dict gets walked. Otherwise sawTop stays false and
    // the call fails with "no property list".
    if (r.readNextStartElement() && is(r, "plist") && r.readNextStartElement() && is(r, "dict")) {
        sawTop = true;
        readDict(r, [&](const QString& key) {
            if (key == QLatin1String("Tracks") && is(r, "dict")) {
                readDict(r, [&](const QString&) {
                    if (!is(r, "dict")) return r.skipCurrentElement();
                    std::string id, location;
                    readDict(r, [&](const QString& k) {
                        if (k == QLatin1String("Track ID")) id = text(r);
                        else if (k == QLatin1String("Location")) location = text(r);
                        else r.skipCurrentElement();
                    });
                    // Tracks without an id or a location are not counted, and no playlist item can
                    // resolve to them.
                    if (id.empty() || location.empty()) return;
                    std::string path = ITunesLocationToPath(location, folder);
                    // A location that maps to no local path is dropped too. A repeated id keeps
                    // the later path.
                    if (!path.empty()) locations[id] = path;
                });
            } else if (key == QLatin1String("Playlists") && is(r, "array")) {
                while (r.readNextStartElement()) {
                    if (!is(r, "dict")) {
                        r.skipCurrentElement();
                        continue;
                    }
                    SourceList list;
                    int kind = 0;
                    bool hidden = false;
                    readDict(r, [&](const QString& k) {
                        if (k == QLatin1String("Name")) {
                            list.name = text(r);
                        } else if (k == QLatin1String("Distinguished Kind")) {
                            // A kind that is not a number reads as 0, which is not in
                            // kSystemKinds.
                            kind = QString::fromStdString(text(r)).toInt();
                        } else if (k == QLatin1String("Visible")) {
                            // The presence of a Visible key marks the playlist hidden, whatever
                            // its value.
                            hidden = true;
                            r.skipCurrentElement();
                        } else if (k == QLatin1String("Playlist Items") && is(r, "array")) {
                            while (r.readNextStartElement()) {
                                if (!is(r, "dict")) {
                                    r.skipCurrentElement();
                                    continue;
                                }
                                readDict(r, [&](const QString& ik) {
                                    if (ik != QLatin1String("Track ID")) return r.skipCurrentElement();
                                    // A Track ID that is missing from the map is silently left out
                                    // of the list.
                                    auto it = locations.find(text(r));
                                    if (it != locations.end()) list.paths.push_back(it->second);
                                });
                            }
                        } else {
                            r.skipCurrentElement();
                        }
                    });
                    bool system = false;
                    // The system check comes first, so a system playlist is logged as such even
                    // when it is also empty or hidden.
                    for (int k : kSystemKinds) system = system || k == kind;
                    if (system) lib.log.push_back("System playlist, should not add to vx. " + list.name);
                    else if (hidden || list.paths.empty()) lib.log.push_back("Empty playlist : " + list.name);
                    else lib.playlists.push_back(std::move(list));
                }
            } else {
                r.skipCurrentElement();
            }
        });
    }
    // Read to the end: a cut or broken file is an error, not a short library.
    while (!r.atEnd() && !r.hasError()) r.readNext();
    if (r.hasError() || !sawTop) {
        *error = r.hasError() ? r.errorString().toStdString() + " at line " + std::to_string(r.lineNumber())
                              : std::string("no property list");
        return false;
    }
    // Counts only tracks that resolved to a path, not every track entry.
    lib.tracks = locations.size();
    *out = std::move(lib);
    return true;
}

bool ReadITunesLibrary(const std::string& file, const std::string& folder, ITunesLibrary* out, std::string* error) {
    // Opened in binary so the bytes reach the XML reader unchanged; the whole file is read into
    // memory before parsing.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "Open iTunes Music Library.xml failed.";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return ParseITunesLibrary(s.str(), folder, out, error);
}

std::string DefaultITunesFolder() {
    // Qt's writable music location with "/iTunes" appended; the folder is not checked for
    // existence.
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation).toStdString() + "/iTunes";
}

}  // namespace ctl
