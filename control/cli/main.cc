// Brenla on the command line: each option is one step of the control
// application, logged as the window would log it.
//
// Exit status: 0 done, 1 failed (the reason on stderr and in the log), 2 a
// usage error.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/writer.h>

#include "app_main.h"
#include "autostart.h"
#include "cloud_host.h"
#include "lifecycle_rules.h"
#include "process.h"
#include "data_folder.h"
#include "data_location.h"
#include "data_move.h"
#include "logger.h"
#include "server_studio.h"
#include "settings.h"
#include "startup_file.h"
#include "update_check.h"
#include "vx_cnf.h"

using namespace ctl;

namespace {

// How many words follow an option: none, one, two, or every following word up to the next one
// starting with "--".
enum class Arg { None, One, Two, Rest };

struct Option {
    const char* name;
    Arg arg;
    const char* argName;
    const char* help;
    // When every given option has this flag, the run becomes the application rather than a
    // command-line step.
    bool app = false;  // may go with the application (window or headless)
};

// The one table: parsing, --help and the order of the steps come from it.
// Without options, or with application options alone, Brenla is the control
// application (the window, or --headless); any other option makes it a
// command-line step.
const Option kOptions[] = {
    {"--help", Arg::None, "", "print this table"},
    {"--version", Arg::None, "", "print the version (four numbers)"},
    {"--work-dir", Arg::One, "DIR", "the server's working folder (vx.cnf); default <data>/server", true},
    {"--cloud-base", Arg::One, "URL", "the account service's base URL instead of the one chosen by time zone", true},
    {"--ca-file", Arg::One, "FILE", "trust this CA's certificates besides the system's", true},
    {"--update-base", Arg::One, "URL", "the download host of updates instead of the build's", true},
    {"--check-update", Arg::None, "", "look for an update: prints \"offer <version>\" (0) or \"no offer\" (1)"},
    {"--headless", Arg::None, "", "the application without a window: runs the server, logs what it would show", true},
    {"--screenshot", Arg::One, "FILE", "write the main window as PNG once the server runs, then quit", true},
    {"--offline-restart-after", Arg::One, "S", "restart after a network switch that followed S seconds offline (180)", true},
    {"--ctl", Arg::One, "WORD", "tell the running application: start, stop, quit or status", true},
    {"--autostart", Arg::One, "on|off", "start with the desktop session (two minutes late) or not"},
    {"--yes", Arg::None, "", "answer yes to every question"},
    {"--no", Arg::None, "", "answer no to every question (the default)"},
    {"--quoted", Arg::None, "", "with --cnf-get/--cnf-set: the value is quoted"},
    {"--param", Arg::One, "P", "the parameter of --send"},
    {"--carry-over", Arg::None, "", "carry the owner's settings over from vx.cnf.old"},
    {"--read-tst", Arg::None, "", "print the running server's start-up file"},
    {"--send", Arg::One, "ID", "send a command id (0x5000C) and print the kept values as one JSON line"},
    {"--get", Arg::One, "PATH", "GET a path of the local server and print the body"},
    {"--cloud", Arg::One, "PATH", "GET a path of the account service and print the body"},
    {"--cnf-get", Arg::One, "KEY", "print a value of vx.cnf"},
    {"--cnf-set", Arg::Two, "KEY VALUE", "set a value of vx.cnf"},
    {"--cnf-clear", Arg::One, "KEY", "empty the line of a key of vx.cnf"},
    {"--settings", Arg::Rest, "[NAME=VALUE...]", "set members of config.json, then print it"},
    {"--check-location", Arg::One, "DIR", "may DIR become the data location?"},
    {"--set-location", Arg::One, "DIR", "move the data to DIR (the server must not run)"},
    {"--remove-index-data", Arg::None, "", "delete the indexing data (the server must not run)"},
};

struct Parsed {
    std::map<std::string, std::vector<std::string>> given;
    bool has(const char* n) const { return given.count(n) != 0; }
    // at() throws std::out_of_range for a missing option, so callers test has() first.
    const std::string& one(const char* n) const { return given.at(n).at(0); }
};

int usage(const std::string& why) {
    std::fprintf(stderr, "Brenla: %s (see --help)\n", why.c_str());
    return 2;
}

void printHelp() {
    std::printf("Usage: Brenla [options]\n");
    for (const auto& o : kOptions) {
        // Options without an argument get no space before their empty argName.
        std::string left = std::string(o.name) + (*o.argName ? " " : "") + o.argName;
        std::printf("  %-34s %s\n", left.c_str(), o.help);
    }
    // -delay is not in kOptions because main removes it before parse, so the help lists it by
    // hand.
    std::printf("  %-34s %s\n", "-delay N", "the application starts the server N minutes late");
    std::printf("Without options (or with application options only) the application runs.\n");
    std::printf("Exit status: 0 done, 1 failed, 2 usage error.\n");
}

std::optional<Parsed> parse(int argc, char** argv, std::string* why) {
    Parsed p;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const Option* o = nullptr;
        for (const auto& k : kOptions)
            if (a == k.name) o = &k;
        if (!o) {
            *why = "unknown option " + a;
            return std::nullopt;
        }
        // An option given twice is a usage error rather than the later one winning.
        if (p.has(o->name)) {
            *why = a + " given twice";
            return std::nullopt;
        }
        std::vector<std::string> values;
        int need = o->arg == Arg::One ? 1 : o->arg == Arg::Two ? 2 : 0;
        for (int k = 0; k < need; ++k) {
            // Example: "--cnf-set key" with nothing after it gives "--cnf-set needs KEY VALUE".
            if (i + 1 >= argc) {
                *why = a + " needs " + o->argName;
                return std::nullopt;
            }
            values.push_back(argv[++i]);
        }
        if (o->arg == Arg::Rest)
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) values.push_back(argv[++i]);
        p.given[o->name] = values;
    }
    if (p.has("--yes") && p.has("--no")) {
        *why = "--yes and --no together";
        return std::nullopt;
    }
    return p;
}

// Questions answered by --yes / --no; a notice goes to stderr.
struct CliQuestions : IQuestions {
    bool yes = false;
    bool Ask(MessageId id, const std::string& text) override {
        // The question is printed with the preset answer, so a run without input still shows what
        // was decided.
        std::fprintf(stderr, "%s [%s]\n", text.c_str(), yes ? "yes" : "no");
        if (CLogger* log = Logger()) log->LogOperation("Asked %d: %s -> %s", int(id), text.c_str(), yes ? "yes" : "no");
        return yes;
    }
    void Tell(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

class Run {
public:
    Run(const Parsed& p, CLogger& log) : p_(p), log_(log) {}

    // Every failure goes to stderr and the log and yields exit status 1.
    int fail(const std::string& why) {
        std::fprintf(stderr, "Brenla: %s\n", why.c_str());
        log_.LogError(why);
        return 1;
    }

    int main() {
        // Every step reads and writes this one vx.cnf.
        std::string work = p_.has("--work-dir") ? p_.one("--work-dir") : ServerFolder();
        VxCnf cnf(work + "/vx.cnf");
        questions_.yes = p_.has("--yes");
        auto& studio = CServerStudio::Instance();
        // The CA file is set before any cloud request below.
        if (p_.has("--ca-file")) studio.SetCaFile(p_.one("--ca-file"));
        if (p_.has("--cloud-base")) {
            studio.cloudBase = p_.one("--cloud-base");
        } else {
            // Without --cloud-base the host comes from the time zone and locale, and CloudBaseUrl
            // is told whether vx.cnf has a line beginning "testBase".
            auto choice = ChooseCloudHost(CurrentTimeZoneName(), SystemLocaleId());
            studio.cloudBase = CloudBaseUrl(choice.host, cnf.HasLineBeginning("testBase"));
            if (cnf.GetValue("#enableChinaServer", false) == "1") log_.LogNormal("enableChinaServer is on");
        }
        log_.LogNormal("cloud base %s", studio.cloudBase.c_str());
        studio.cacheGB = CacheSizeGB(cnf);
        studio.gpu = cnf.GetValue("ffmpegCfg", false) == "-use_gpu 1";
        studio.hostName = cnf.GetValue("myHostName", true);
        // An unreadable config.json is moved aside, and the run continues with what LoadSettings
        // left in the settings.
        if (LoadSettings(SettingsPath(), &studio.settings) == LoadResult::MovedAside)
            log_.LogError("config.json could not be read: kept as config.json.bad");

        // Carry-over runs before the other steps and prints the number of settings it carried.
        if (p_.has("--carry-over")) {
            int carried = 0;
            if (!CarryOverOldCnf(cnf, &carried)) return fail("carry-over into " + cnf.path() + " failed");
            log_.LogOperation("carried %d settings over from vx.cnf.old", carried);
            std::printf("%d\n", carried);
        }
        // Only the options that talk to the running server read the start-up file. Without the
        // file, --send and --get use the studio's current port, while --read-tst fails.
        bool client = p_.has("--read-tst") || p_.has("--send") || p_.has("--get");
        if (client) {
            StartupInfo info;
            if (ReadStartupFile(StartupFilePath(), &info)) {
                studio.UseStartupInfo(info);
                // The token is masked in the log, though --read-tst prints it on stdout.
                log_.LogNormal("deviceID=%s,httpPort=%d,httpsPort=%d,udpPort=%d,token=***", info.deviceId.c_str(),
                               info.httpPort, info.httpsPort, info.udpPort);
            } else {
                log_.LogNormal("no start-up file at %s: port %d", StartupFilePath().c_str(), studio.httpPort);
                if (p_.has("--read-tst")) return fail("cannot read " + StartupFilePath());
            }
        }
        if (p_.has("--read-tst")) {
            Json::Value v(Json::objectValue);
            v["deviceId"] = studio.deviceId;
            v["httpPort"] = studio.httpPort;
            v["httpsPort"] = studio.httpsPort;
            v["udpPort"] = studio.udpPort;
            v["token"] = studio.token;
            printJson(v);
        }
        if (p_.has("--send")) {
            // A non-zero code ends the run, and the later steps are skipped.
            if (int rc = send(studio)) return rc;
        }
        if (p_.has("--get")) {
            std::string body;
            if (!studio.Request(p_.one("--get"), false, 0, "", &body)) return fail("GET " + p_.one("--get") + ": " + studio.client().lastErrorText());
            std::fwrite(body.data(), 1, body.size(), stdout);
        }
        if (p_.has("--cloud")) {
            std::string body, cookies;
            if (!studio.GetCloud(p_.one("--cloud"), &body, &cookies))
                return fail("cloud " + p_.one("--cloud") + " failed (see the log)");
            // The full cookie goes only to stderr; the log gets the names.
            if (!cookies.empty()) {
                // The log gets the names only: a session cookie is a bearer secret.
                log_.LogNormal("Cookie: %s", MaskedCookies(cookies).c_str());
                std::fprintf(stderr, "Set-Cookie: %s\n", cookies.c_str());
            }
            std::fwrite(body.data(), 1, body.size(), stdout);
        }
        // The steps run in a fixed order: configuration, then location, then the update check,
        // then autostart.
        if (int rc = configuration(cnf)) return rc;
        if (int rc = location(cnf, studio)) return rc;
        if (p_.has("--check-update")) {
            UpdateCheckConfig c;
            c.base = p_.has("--update-base") ? p_.one("--update-base") : DefaultUpdateBase();
            c.dataFolder = DataFolder();
            if (p_.has("--ca-file")) c.caFile = p_.one("--ca-file");
            c.ownVersion = BRENLA_VERSION;
            c.testChannel = UsesTestChannel(cnf);
            // The update check returns its command's code directly, so --autostart is not reached
            // when both are given.
            return CheckUpdateCommand(c, &log_);
        }
        if (p_.has("--autostart")) {
            const std::string& w = p_.one("--autostart");
            // A wrong word is a usage error (2), found only when this step is reached.
            if (w != "on" && w != "off") return usage("--autostart takes on or off, not " + w);
            if (!SetAutostart(w == "on", os::programDir() + "/Brenla", &log_)) return fail("the autostart entry could not be changed");
            std::printf("%s\n", AutostartPath().c_str());
        }
        return 0;
    }

private:
    void printJson(const Json::Value& v) {
        Json::StreamWriterBuilder w;
        // Empty indentation gives one JSON line; emitUTF8 keeps non-ASCII text unescaped.
        w["indentation"] = "";
        w["emitUTF8"] = true;
        std::printf("%s\n", Json::writeString(w, v).c_str());
    }

    int send(CServerStudio& studio) {
        const std::string& text = p_.one("--send");
        char* end = nullptr;
        // Base 0 takes decimal, 0x hex or leading-zero octal: "0x5000C" gives 327692. A non-empty
        // remainder or a value above 32 bits is a usage error.
        unsigned long id = std::strtoul(text.c_str(), &end, 0);
        if (text.empty() || *end || id > 0xffffffffUL) return usage("--send needs a command id, not " + text);
        std::string param = p_.has("--param") ? p_.one("--param") : "";
        log_.LogOperation("Send 0x%lX", id);
        std::string reply;
        bool ok = studio.Send(static_cast<uint32_t>(id), param, &reply);
        // The manager and sub-command come from the id. When either one is unknown, the output
        // holds only "result".
        CBaseManager* m = studio.Manager(static_cast<int>(ManagerKey(static_cast<uint32_t>(id))));
        const CBaseInfo* rec = m ? m->Record(static_cast<int>(SubCommand(static_cast<uint32_t>(id)))) : nullptr;
        Json::Value out = rec ? rec->Kept() : Json::Value(Json::objectValue);
        out["result"] = ok;
        printJson(out);
        if (!ok) {
            // A connection failure reports the client's last error text; any other failure reads
            // as refused.
            std::string why = reply == kCannotConnect ? studio.client().lastErrorText() : "the reply was refused";
            return fail(text + " failed: " + why);
        }
        return 0;
    }

    int configuration(VxCnf& cnf) {
        bool quoted = p_.has("--quoted");
        if (p_.has("--cnf-get")) std::printf("%s\n", cnf.GetValue(p_.one("--cnf-get"), quoted).c_str());
        if (p_.has("--cnf-set")) {
            const auto& kv = p_.given.at("--cnf-set");
            // EINVAL from SetValue adds the hint about blanks and line breaks.
            if (!cnf.SetValue(kv[0], kv[1], quoted))
                return fail("cannot set " + kv[0] + " in " + cnf.path() +
                            (errno == EINVAL ? ": a key without blanks and a value without line breaks" : ""));
            log_.LogOperation("SetValue %s", kv[0].c_str());
        }
        if (p_.has("--cnf-clear")) {
            if (!cnf.ClearKey(p_.one("--cnf-clear"))) return fail("cannot clear " + p_.one("--cnf-clear"));
            log_.LogOperation("ClearKey %s", p_.one("--cnf-clear").c_str());
        }
        if (p_.has("--settings")) {
            auto& s = CServerStudio::Instance().settings;
            const auto& pairs = p_.given.at("--settings");
            for (const auto& pair : pairs) {
                size_t eq = pair.find('=');
                // The first bad pair is a usage error. Pairs before it are already set in memory,
                // but nothing is saved.
                if (eq == std::string::npos || !SetSetting(&s, pair.substr(0, eq), pair.substr(eq + 1)))
                    return usage("--settings takes NAME=VALUE of a text or switch member, not " + pair);
            }
            // Without pairs nothing is written, and config.json is only printed.
            if (!pairs.empty()) {
                if (!SaveSettings(SettingsPath(), s)) return fail("cannot write " + SettingsPath());
                log_.LogOperation("SaveSettings %zu members", pairs.size());
            }
            Json::Value shown = SettingsToJson(s);
            // The printout shows "***" for a stored digest and "" when there is none.
            shown["password"] = s.password.empty() ? "" : "***";
            printJson(shown);
        }
        return 0;
    }

    // The server is running when it answers its status on the start-up port.
    bool serverAnswers(CServerStudio& studio) {
        StartupInfo info;
        // Without a start-up file the server counts as not running, and no request is made.
        if (!ReadStartupFile(StartupFilePath(), &info)) return false;
        studio.UseStartupInfo(info);
        return studio.Send(CommandId(kMiscellaneousManager, CMiscellaneousManager::kJstat));
    }

    std::vector<std::string> libraryFolders(const CServerStudio& studio) {
        std::vector<std::string> out;
        for (const auto& d : studio.settings.dir) out.push_back(d.info);
        return out;
    }

    int location(VxCnf& cnf, CServerStudio& studio) {
        if (p_.has("--check-location") || p_.has("--set-location")) {
            // --set-location wins when both are given; a check alone never requires the server to
            // be stopped.
            std::string dir = p_.has("--set-location") ? p_.one("--set-location") : p_.one("--check-location");
            if (p_.has("--set-location") && serverAnswers(studio))
                return fail("the server is running: stop it before the data location changes");
            LocationFacts facts;
            facts.cacheGB = CacheSizeGB(cnf);
            if (!ValidateDataLocation(dir, facts, questions_, &log_)) return fail(dir + " is refused as data location");
            log_.LogOperation("%s may hold the data", dir.c_str());
            if (p_.has("--set-location")) {
                // The default answer is no, so without --yes the move is refused with status 1.
                if (!questions_.Ask(kMsgRestartService, MessageText(kMsgRestartService)))
                    return fail("the data location stays");
                if (!ChangeDataLocation(cnf, dir, libraryFolders(studio), &log_))
                    return fail("the data could not be moved to " + dir + " (see the log)");
            }
        }
        if (p_.has("--remove-index-data")) {
            log_.LogOperation("Click 'Remove indexing data' button.\n");
            if (serverAnswers(studio)) return fail("the server is running: stop it before its data is removed");
            if (!questions_.Ask(kMsgRestartService, MessageText(kMsgRestartService)))
                return fail("the indexing data stays");
            // The data location is read from vx.cnf as a quoted value.
            std::string loc = cnf.GetValue("BrenlaDataDIR", true);
            if (!RemoveIndexData(loc, libraryFolders(studio), questions_, &log_))
                return fail("some indexing data could not be removed");
        }
        return 0;
    }

    const Parsed& p_;
    CLogger& log_;
    CliQuestions questions_;
};

// No options at all also gives true, since the loop is then empty.
bool applicationOnly(const Parsed& p) {
    for (const auto& [name, values] : p.given)
        for (const auto& o : kOptions)
            if (name == o.name && !o.app) return false;
    return true;
}

int runApplication(int argc, char** argv, const Parsed& p, int delay) {
    AppArgs a;
    a.headless = p.has("--headless");
    if (p.has("--screenshot")) a.screenshot = p.one("--screenshot");
    if (p.has("--ctl")) a.ctl = p.one("--ctl");
    if (p.has("--work-dir")) a.workDir = p.one("--work-dir");
    if (p.has("--cloud-base")) a.cloudBase = p.one("--cloud-base");
    if (p.has("--ca-file")) a.caFile = p.one("--ca-file");
    if (p.has("--update-base")) a.updateBase = p.one("--update-base");
    if (p.has("--offline-restart-after")) {
        const std::string& s = p.one("--offline-restart-after");
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        // Accepts whole seconds from 0 to 86400 and nothing trailing.
        if (s.empty() || *end || v < 0 || v > 86400) return usage("--offline-restart-after needs seconds, not " + s);
        a.offlineRestartAfter = static_cast<int>(v);
    }
    a.delayMinutes = delay;
    a.version = BRENLA_VERSION;
    // The logged command line is built from the original argv, -delay included.
    for (int i = 1; i < argc; ++i) a.commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    return RunApplication(argc, argv, a);
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    // "-delay N" may stand anywhere (the autostart entry puts it last).
    std::vector<std::string> words(argv + 1, argv + argc);
    int delay = 0;
    if (!TakeDelayOption(&words, &delay, &why)) return usage(why);
    // argv[0] goes first so that parse's loop from index 1 still fits. The pointers refer into
    // `words`, which lives until main returns.
    std::vector<char*> rest{argv[0]};
    for (auto& w : words) rest.push_back(w.data());
    auto p = parse(static_cast<int>(rest.size()), rest.data(), &why);
    if (!p) return usage(why);
    if (p->has("--help")) {
        printHelp();
        return 0;
    }
    if (applicationOnly(*p)) return runApplication(argc, argv, *p, delay);
    // --version is answered before the data folders are made or the log is opened.
    if (p->has("--version")) {
        // A test installation says so in its version.
        VxCnf cnf((p->has("--work-dir") ? p->one("--work-dir") : ServerFolder()) + "/vx.cnf");
        // A vx.cnf line beginning with "testBase" adds ".TestBase" to the printed version.
        std::printf("%s%s\n", BRENLA_VERSION, cnf.HasLineBeginning("testBase") ? ".TestBase" : "");
        return 0;
    }
    if (!EnsureDataFolders()) {
        std::fprintf(stderr, "Brenla: cannot make the data folder %s\n", DataFolder().c_str());
        return 1;
    }
    CLogger& log = GetLogger(LogsFolder());
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Only arguments beginning with "password=" are masked; everything else is logged as
        // given.
        if (a.rfind("password=", 0) == 0) a = "password=***";  // the digest stays out of the log
        line += (i > 1 ? " " : "") + a;
    }
    log.LogOperation("----- Brenla %s -----", line.c_str());
    // The start and end lines bracket each run's log output with its exit code.
    int rc = Run(*p, log).main();
    log.LogOperation("----- Brenla end: %d -----", rc);
    CloseLogger();
    return rc;
}
