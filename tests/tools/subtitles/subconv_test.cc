// stylecap and plaincap run as programs on files made here.
#include <cstdio>

#include "subtitle_test_util.h"

namespace {

using namespace subtest;

// One run's result: the exit code, the messages on standard output and error merged, and the bytes
// of the output file.
struct Converted {
    int exitCode;
    std::string output;  // the program's messages
    std::string vtt;     // the output file
};

// Writes `input` under a name that needs its percent form, runs `program`
// with the encoded paths and reads the result back.
Converted convert(const std::string& program, const std::string& input,
                  const std::vector<std::string>& extra = {"1"},
                  const std::vector<std::string>& env = {}, std::string dir = {}) {
    // Without a folder from the caller each run gets a fresh scratch folder named after the
    // program, so runs cannot read each other's files.
    if (dir.empty()) dir = scratch(program);
    // The space and the non-ASCII letter make the encoded path differ from the plain one, so a
    // tool that skipped decoding would fail to open it.
    std::string in = dir + "/in put ü.sub";
    std::string out = dir + "/out put.vtt";
    writeFile(in, input);
    // The order is program, input, output, then the extra arguments; the default {"1"} is the type
    // argument that asks for an index.
    std::vector<std::string> argv = {bin(program), enc(in), enc(out)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Messages from both streams land in output, since run merges standard error unless told
    // otherwise.
    ToolRun r = run(argv, env, dir);
    return {r.exitCode, r.output, readFile(out)};
}

// The WebVTT body: what follows the header line of an indexed file, up to
// the index.
std::string body(const std::string& vtt) {
    // An indexed file opens with a 36-byte "total = ..." line, so the body starts at byte 37; an
    // unindexed file has no such line and the body starts at 0.
    size_t start = vtt.rfind("total = ", 0) == 0 ? vtt.find('\n') + 1 : 0;
    // The index starts at a line of 33 asterisks; without one the body runs to the end of the
    // file.
    size_t end = vtt.find(std::string(33, '*'));
    return vtt.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// One index row: cue number from 0, 0-based line of the cue's timing line, byte offset of the cue,
// and its start and end in milliseconds.
struct IndexRow {
    long cue, line, offset, startMs, endMs;
};

// Parses the header and the rows, checking that the header points at them.
std::vector<IndexRow> index(const std::string& vtt) {
    std::vector<IndexRow> rows;
    // Set to -1 so a header that fails to parse shows up as wrong values, not as stale ones.
    long total = -1, rowLine = -1, rowOffset = -1;
    // The header holds the row count, the 1-based line of the first row and the byte offset of the
    // first row.
    EXPECT_EQ(std::sscanf(vtt.c_str(), "total = %ld, %ld, %ld\n", &total, &rowLine, &rowOffset), 3);
    // Each field is padded, e.g. "total =        3,       17,      238", so the newline is always
    // at byte 36.
    EXPECT_EQ(vtt.find('\n'), 36u) << "the header keeps its fixed width";
    auto all = lines(vtt);
    size_t sep = 0;
    while (sep < all.size() && all[sep] != std::string(33, '*')) ++sep;
    // If no separator is found, sep equals the line count and the checks below compare against a
    // missing index.
    EXPECT_LT(sep, all.size()) << "no index separator";
    EXPECT_EQ(rowLine, static_cast<long>(sep) + 2) << "line of row 0, counted from 1";
    // The separator's 33 asterisks plus its newline are 34 bytes, so a header offset of 238 means
    // the separator starts at byte 204.
    EXPECT_EQ(static_cast<size_t>(rowOffset), vtt.find(std::string(33, '*')) + 34);
    // Every line after the separator must be a row; a stray line fails the five-field parse below.
    for (size_t i = sep + 1; i < all.size(); ++i) {
        // Zeroed, so a row that does not parse keeps zeros and not garbage.
        IndexRow r{};
        EXPECT_EQ(std::sscanf(all[i].c_str(), "%ld, %ld, %ld, %ld, %ld", &r.cue, &r.line,
                              &r.offset, &r.startMs, &r.endMs),
                  5)
            << all[i];
        rows.push_back(r);
    }
    // The header count must match the number of rows actually written.
    EXPECT_EQ(static_cast<long>(rows.size()), total);
    return rows;
}

using Converters = ToolTest;

TEST_F(Converters, Utf8PassesThroughUnconverted) {
    // Under a Cyrillic locale a wrong guess would turn every accent into two letters.
    const std::string text = "1\n00:00:01,000 --> 00:00:02,000\nCafé naïve ü ✓\n";
    // The cue number stays, the comma in the timing becomes a dot, the text is wrapped in <b>, and
    // with no type argument there is no index.
    const std::string expected =
        "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n<b>Café naïve ü ✓</b>\n";
    // Runs once with no mark and once with the three-byte mark in front; both must give the same
    // output with no mark in it.
    for (const std::string& mark : {std::string(), std::string("\xEF\xBB\xBF")}) {
        auto c = convert("plaincap", mark + text, {}, {"LANG=ru_RU.UTF-8"});
        EXPECT_EQ(c.exitCode, 0) << c.output;
        EXPECT_EQ(c.vtt, expected) << "with mark: " << !mark.empty();
    }
}

TEST_F(Converters, Utf16AssIsConvertedAndItsDialoguesFound) {
    // The input mixes cases that must be dropped: a Dialogue line before the Format line, a
    // Comment line, and a Dialogue in the LOGO style. It also uses CRLF line ends, override tags
    // in braces, and \N line breaks.
    const std::string ass =
        "[Script Info]\r\nTitle: Grüße\r\nScriptType: v4.00+\r\n\r\n"
        "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize\r\nStyle: Default,Arial,20\r\n\r\n"
        "[Events]\r\n"
        "Dialogue: 0,0:00:00.50,0:00:00.90,Default,,0,0,0,,before the format line\r\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
        "Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0,0,0,,{\\i1}Hello{\\i0}\\Nworld\r\n"
        "Comment: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,a comment\r\n"
        "Dialogue: 0,0:00:04.00,0:00:05.25,LOGO,,0,0,0,,brand\r\n"
        "Dialogue: 0,1:02:03.04,1:02:05.00,Default,,0,0,0,,Grüße, Freunde\\N{\\b1}zwei{\\b0}\r\n";
    // Only the two Default dialogues after the Format line survive, with no cue numbers.
    // Centiseconds become milliseconds (0:00:01.00 to 3.50 gives 00:00:01.000 --> 00:00:03.500).
    // Override tags vanish, and each \N part gets its own <b> line.
    const std::string expected =
        "WEBVTT\n\n"
        "00:00:01.000 --> 00:00:03.500\n<b>Hello</b>\n<b>world</b>\n\n"
        "01:02:03.040 --> 01:02:05.000\n<b>Grüße, Freunde</b>\n<b>zwei</b>\n\n";
    struct Case {
        const char* charset;
        std::string mark;
    };
    // The mark for each byte order is prepended by hand in front of the iconv output.
    for (const Case& k : {Case{"UTF-16LE", "\xFF\xFE"}, Case{"UTF-16BE", "\xFE\xFF"}}) {
        SCOPED_TRACE(k.charset);
        std::string dir = scratch("stylecap16");
        // Passed as TMPDIR, so the test can see whether the tool leaves temporary files behind.
        std::string tmp = dir + "/tmp";
        fs::create_directories(tmp);
        std::string input = k.mark + iconvTo(k.charset, ass, dir);
        // The output goes into the same folder iconv used, so the check below can look for
        // leftovers there.
        auto c = convert("stylecap", input, {}, {"TMPDIR=" + tmp}, dir);
        EXPECT_EQ(c.exitCode, 0) << c.output;
        EXPECT_EQ(c.vtt, expected);
        // The working copy went into a private folder, and that folder is gone.
        EXPECT_FALSE(fs::exists(dir + "/out.tmp"));
        // The tool's private temporary folder must have been removed, not just emptied.
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

TEST_F(Converters, LegacyCharsetsFollowTheLocale) {
    struct Case {
        std::vector<std::string> env;
        const char* charset;
        const char* text;
    };
    // Each case gives a locale environment, the charset that locale implies, and text in it. When
    // LC_ALL and LANG disagree, LC_ALL wins (the Polish case), and LC_CTYPE alone is enough (the
    // Greek case).
    const Case cases[] = {
        {{"LANG=C"}, "CP1252", "Café naïve – 5 €"},
        {{"LANG=en_US.UTF-8"}, "CP1252", "Déjà vu"},
        {{"LANG=ru_RU.UTF-8"}, "CP1251", "Привет, мир"},
        {{"LANG=ru_RU.UTF-8", "LC_ALL=pl_PL.UTF-8"}, "CP1250", "Zażółć gęślą jaźń"},
        {{"LC_CTYPE=el_GR.UTF-8"}, "CP1253", "Καλημέρα"},
        {{"LANG=tr_TR"}, "CP1254", "Günaydın şişe"},
        {{"LANG=he_IL.UTF-8"}, "CP1255", "שלום"},
        {{"LANG=ar_SA.UTF-8"}, "CP1256", "مرحبا بالعالم"},
        {{"LANG=ar_EG.UTF-8"}, "CP1256", "مرحبا"},
        {{"LANG=hy_AM.UTF-8"}, "ARMSCII-8", "Բարեւ"},
        {{"LANG=vi_VN.UTF-8"}, "CP1258", "Tiếng Việt"},
        {{"LANG=zh_CN.UTF-8"}, "GBK", "中文字幕测试"},
        {{"LANG=zh_TW.UTF-8"}, "BIG5", "中文字幕測試"},
        {{"LANG=zh_HK.UTF-8"}, "BIG5-HKSCS", "中文字幕測試"},
        {{"LANG=ja_JP.UTF-8"}, "SHIFT_JIS", "日本語の字幕"},
        {{"LANG=ko_KR.UTF-8"}, "EUC-KR", "한국어 자막"},
    };
    for (const Case& k : cases) {
        // The trace names the charset and the first variable, because one charset can come from
        // several locales.
        SCOPED_TRACE(std::string(k.charset) + " " + k.env[0]);
        std::string dir = scratch("legacy");
        std::string srt = std::string("1\n00:00:01,000 --> 00:00:02,000\n") + k.text + "\n";
        auto c = convert("plaincap", iconvTo(k.charset, srt, dir), {}, k.env, dir);
        EXPECT_EQ(c.exitCode, 0) << c.output;
        // The cue number in front of the text survives the conversion too.
        EXPECT_EQ(c.vtt, std::string("WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n<b>") + k.text +
                             "</b>\n");
    }
}

TEST_F(Converters, UnconvertibleBytesAreDroppedAndTheCuesKept) {
    // 0x81 and 0x8D have no character in CP1252; glibc still reports EILSEQ
    // after it skipped them.
    std::string srt =
        "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9 \x81one\n\n"
        "2\n00:00:03,000 --> 00:00:04,000\n\x8Dtwo \xE0 la\n";
    // The default type argument asks for the index, hence body() and index() below.
    auto c = convert("plaincap", srt);
    EXPECT_EQ(c.exitCode, 0) << c.output;
    EXPECT_EQ(body(c.vtt),
              "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n<b>Café one</b>\n\n"
              "2\n00:00:03.000 --> 00:00:04.000\n<b>two à la</b>\n");
    // Both cues keep their index rows despite the dropped bytes.
    EXPECT_EQ(index(c.vtt).size(), 2u);
}

TEST_F(Converters, SequencesCutByTheConversionBlocksSurvive) {
    // Long enough that characters straddle the 4096-byte blocks.
    std::string cjk, emoji;
    // 300 cues make the output larger than 8192 bytes, the size checked below.
    for (int i = 0; i < 300; ++i) {
        std::string cue = std::to_string(i + 1) + "\n00:00:01,000 --> 00:00:02,000\n";
        cjk += cue + "第" + std::to_string(i) + "行 中文字幕测试\n\n";
        emoji += cue + "Zeile " + std::to_string(i) + " 😀 ü 中\n\n";
    }
    struct Case {
        const char* charset;
        std::string mark;
        std::vector<std::string> env;
        const std::string& text;
    };
    // The UTF-16 inputs carry their mark; the GBK input has none and relies on the zh_CN locale.
    const Case cases[] = {
        {"UTF-16LE", "\xFF\xFE", {}, emoji},
        {"UTF-16BE", "\xFE\xFF", {}, emoji},
        {"GBK", "", {"LANG=zh_CN.UTF-8"}, cjk},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.charset);
        std::string dir = scratch("blocks");
        // The same text as UTF-8, in its own scratch folder, gives the reference output.
        auto plain = convert("plaincap", k.text, {"1"}, k.env);
        auto c = convert("plaincap", k.mark + iconvTo(k.charset, k.text, dir), {"1"}, k.env, dir);
        EXPECT_EQ(c.exitCode, 0) << c.output;
        // The output must exceed two blocks, so at least one block boundary falls inside the text.
        EXPECT_GT(c.vtt.size(), 8192u);
        // Byte-for-byte equal, so the header and index offsets match too.
        EXPECT_EQ(c.vtt, plain.vtt);
    }
}

TEST_F(Converters, SrtTimingsAndTheIndexPointAtTheCues) {
    // Mixes ',' and '.' as the millisecond separator, uses CRLF, and gives the last cue a
    // one-digit hour.
    const std::string srt =
        "1\r\n00:01:02,500 --> 00:01:04.250\r\nFirst line\r\nsecond line\r\n\r\n"
        "2\r\n00:01:05.000 --> 00:01:06,001\r\nTwo\r\n\r\n"
        "3\r\n1:00:00,000 --> 1:00:01,500\r\nThree\r\n";
    auto c = convert("plaincap", srt);
    ASSERT_EQ(c.exitCode, 0) << c.output;
    EXPECT_EQ(c.vtt.substr(0, 37), "total =        3,       17,      238\n");
    auto rows = index(c.vtt);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(lines(c.vtt)[17 - 1], "    0,      4,       45,    62500,    64250");
    // For example, 1:00:00,000 is 3600 × 1000 = 3600000 ms.
    const long starts[] = {62500, 65000, 3600000};
    const long ends[] = {64250, 66001, 3601500};
    const char* timings[] = {"00:01:02.500 --> 00:01:04.250", "00:01:05.000 --> 00:01:06.001",
                             "01:00:00.000 --> 01:00:01.500"};
    auto all = lines(c.vtt);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Index cue numbers count from 0, although the SRT numbers start at 1.
        EXPECT_EQ(rows[i].cue, static_cast<long>(i));
        EXPECT_EQ(rows[i].startMs, starts[i]);
        EXPECT_EQ(rows[i].endMs, ends[i]);
        ASSERT_LT(static_cast<size_t>(rows[i].line), all.size());
        // The row's line is a 0-based position in lines(), and it lands on the normalised timing
        // line.
        EXPECT_EQ(all[rows[i].line], timings[i]);
        // A cue starts at its number line.
        EXPECT_EQ(c.vtt.substr(rows[i].offset, 2), std::to_string(i + 1) + "\n");
    }
}

TEST_F(Converters, AssIndexPointsAtTheTimingLines) {
    std::string ass =
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    // Dialogue i runs from 0:00:0i.10 to 0:00:0i.90, with text "cue i".
    for (int i = 0; i < 3; ++i)
        ass += "Dialogue: 0,0:00:0" + std::to_string(i) + ".10,0:00:0" + std::to_string(i) +
               ".90,Default,,0,0,0,,cue " + std::to_string(i) + "\n";
    auto c = convert("stylecap", ass);
    ASSERT_EQ(c.exitCode, 0) << c.output;
    auto rows = index(c.vtt);
    ASSERT_EQ(rows.size(), 3u);
    auto all = lines(c.vtt);
    for (long i = 0; i < 3; ++i) {
        // For example, for i = 1, 0:00:01.10 is 1000 + 100 = 1100 ms.
        EXPECT_EQ(rows[i].startMs, i * 1000 + 100);
        EXPECT_EQ(rows[i].endMs, i * 1000 + 900);
        // ASS output has no number line, so the offset points at the timing line itself; its first
        // 12 bytes match the line the row names.
        EXPECT_EQ(c.vtt.substr(rows[i].offset, 12), all[rows[i].line].substr(0, 12));
        EXPECT_EQ(all[rows[i].line + 1], "<b>cue " + std::to_string(i) + "</b>");
    }
}

TEST_F(Converters, BrokenSrtCuesLoseTheirTimingAndText) {
    // Cue 2 has an unreadable timing and cue 3 has no number line.
    const std::string srt =
        "1\n00:00:01,000 --> 00:00:02,000\nGood\n\n"
        "2\n00:00:0x,000 -> nonsense\nLost text\nalso lost\n\n"
        "00:00:05,000 --> 00:00:06,000\nNo number line\n\n"
        "4\n00:00:07,000 --> 00:00:08,000\nGood again\n";
    auto c = convert("plaincap", srt);
    ASSERT_EQ(c.exitCode, 0) << c.output;
    // Cue 2 keeps only its number and loses its timing and both text lines. The cue without a
    // number line is still converted.
    EXPECT_EQ(body(c.vtt),
              "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n<b>Good</b>\n\n"
              "2\n\n"
              "00:00:05.000 --> 00:00:06.000\n<b>No number line</b>\n\n"
              "4\n00:00:07.000 --> 00:00:08.000\n<b>Good again</b>\n");
    auto rows = index(c.vtt);
    // Cue 2 gets no row, so row 1 is the unnumbered cue at 5000 ms and row 2 is cue 4 at 7000 ms.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].startMs, 5000);
    EXPECT_EQ(rows[2].startMs, 7000);
}

TEST_F(Converters, TheTypeArgumentAsksForTheIndex) {
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nText\n";
    struct Case {
        std::vector<std::string> extra;
        bool indexed;
    };
    // Only a single extra argument "1" gives an index; no argument, "0", or a second argument
    // after "1" all give plain WebVTT.
    const Case cases[] = {{{}, false}, {{"0"}, false}, {{"1"}, true}, {{"1", "more"}, false}};
    for (const char* program : {"plaincap", "stylecap"}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(program) + " args " + std::to_string(k.extra.size()));
            auto c = convert(program, srt, k.extra);
            EXPECT_EQ(c.exitCode, 0) << c.output;
            EXPECT_EQ(c.vtt.rfind("total = ", 0) == 0, k.indexed);
            EXPECT_EQ(c.vtt.find(std::string(33, '*')) != std::string::npos, k.indexed);
            // The WEBVTT header is written whether or not there is an index.
            EXPECT_NE(c.vtt.find("WEBVTT\n\n"), std::string::npos);
        }
    }
}

TEST_F(Converters, IndexStopsAt8192CuesButEveryCueIsWritten) {
    std::string srt;
    // Cue i starts at i seconds and ends half a second later; for i = 8199, 8199 s = 2 h 16 min 39
    // s.
    for (int i = 0; i < 8200; ++i) {
        int s = i;
        char buf[128];
        std::snprintf(buf, sizeof buf, "%d\n%02d:%02d:%02d,000 --> %02d:%02d:%02d,500\nc%d\n\n",
                      i + 1, s / 3600, s / 60 % 60, s % 60, s / 3600, s / 60 % 60, s % 60, i);
        srt += buf;
    }
    auto c = convert("plaincap", srt);
    ASSERT_EQ(c.exitCode, 0) << c.output;
    auto rows = index(c.vtt);
    // The index holds 8192 rows, so its last row is cue 8191 at 8191 × 1000 ms.
    ASSERT_EQ(rows.size(), 8192u);
    EXPECT_EQ(rows.back().cue, 8191);
    EXPECT_EQ(rows.back().startMs, 8191000);
    // Cues past the index limit are still in the body.
    EXPECT_NE(body(c.vtt).find("02:16:39.000 --> 02:16:39.500\n<b>c8199</b>"), std::string::npos);
}

TEST_F(Converters, UsageAndOpeningErrors) {
    std::string dir = scratch("errors");
    std::string good = dir + "/good.srt";
    writeFile(good, "1\n00:00:01,000 --> 00:00:02,000\nText\n");
    for (const char* program : {"plaincap", "stylecap"}) {
        SCOPED_TRACE(program);
        const std::string p = bin(program);
        // With only the input path, the tool prints a usage line that shows the program path and a
        // space before the newline.
        ToolRun r = run({p, enc(good)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output, "Usage: " + p + " <input_file> <output_file> <type> \n");
        // With standard error left out, nothing is seen, so usage goes to standard error.
        EXPECT_EQ(run({p}, {}, {}, true).output, "") << "usage goes to standard error";

        std::string missing = enc(dir + "/missing file.srt");
        r = run({p, missing, enc(dir + "/x.vtt"), "1"}, {}, {}, true);
        EXPECT_EQ(r.exitCode, 1);
        // The message repeats the path as passed, still percent-encoded.
        EXPECT_EQ(r.output, "Error opening input file " + missing + "\n");
        // A failed input open must not create the output file.
        EXPECT_FALSE(fs::exists(dir + "/x.vtt"));

        std::string unwritable = enc(dir + "/no/such/folder.vtt");
        // No type argument is given here; the output open fails regardless.
        r = run({p, enc(good), unwritable}, {}, {}, true);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output, "Error opening output file " + unwritable + "\n");
    }
}

TEST_F(Converters, OverlongLinesAreCutAtACharacter) {
    // 2047 bytes are kept: a two-byte letter at 2046 is dropped whole, one at
    // 2045 stays.
    struct Case {
        size_t ascii;
        std::string kept;
    };
    // A 5000-byte line is cut to 2047 bytes. With 2046 ASCII bytes, the two-byte letter would end
    // at byte 2048, so it is dropped whole. With 2045 ASCII bytes, one letter fits exactly.
    const Case cases[] = {{5000, std::string(2047, 'x')},
                          {2046, std::string(2046, 'x')},
                          {2045, std::string(2045, 'x') + "é"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ascii);
        std::string text = std::string(k.ascii, 'x') + "éééé";
        // The "next" line shows that the cut drops only the rest of the long line, and reading
        // resumes at the following line.
        auto c = convert("plaincap", "1\n00:00:01,000 --> 00:00:02,000\n" + text + "\nnext\n", {});
        EXPECT_EQ(c.exitCode, 0) << c.output;
        EXPECT_EQ(c.vtt, "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n<b>" + k.kept +
                             "</b>\n<b>next</b>\n");
    }
}

}  // namespace
