// The headless console's lines on standard output, read from a real
// `hubsvc serve` whose log is given texts that could break a line or a
// JSON string: a client's failed statements, which the error reply and the
// log quote. JSON lines are read by Python's json module, text lines by a
// plain line reader; each must hold the whole entry on its one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/TProgramRun.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TServedHq.h"
#include "tests/common/TTempDir.h"

namespace fs = std::filesystem;

namespace {

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Reads the server's standard output and prints, for each line, its kind,
// its source and its text as hex of the UTF-8 bytes; fails on the first
// line that is not what its format promises. JSON: an object with exactly
// time (ISO 8601 with an offset), kind, source and text. Text: UTF-8,
// "yyyy-mm-dd hh:nn:ss kind text".
const char kReader[] = R"PY(
import datetime, json, re, sys
path, form = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    lines = f.read().split(b"\n")
if lines[-1] != b"":
    sys.exit("output does not end with a line feed")
for raw in lines[:-1]:
    text = raw.decode("utf-8")
    if form == "json":
        entry = json.loads(text)
        if sorted(entry) != ["kind", "source", "text", "time"]:
            sys.exit("fields: " + text)
        if datetime.datetime.fromisoformat(entry["time"]).utcoffset() is None:
            sys.exit("time without offset: " + text)
        kind, source, body = entry["kind"], entry["source"], entry["text"]
    else:
        match = re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (info|error|status|state) (.*)", text, re.S)
        if match is None:
            sys.exit("not a line of the text format: " + text)
        kind, source, body = match.group(1), "-", match.group(2)
    print(kind, source, body.encode("utf-8").hex())
)PY";

struct TLine {
  std::string Kind, Source, Text;  // Text UTF-8
};

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The lines of output as the reader took them; a line it refused fails
// the test.
std::vector<TLine> ReadLines(const fs::path& output, const std::string& format, const fs::path& base) {
  const TProgramRun reader = RunProgram({"/usr/bin/python3", "-c", kReader, output.string(), format}, base);
  EXPECT_EQ(reader.Code, 0) << reader.Err << "\n" << ReadFile(output);
  std::vector<TLine> lines;
  std::istringstream printed(reader.Out);
  for (std::string kind, source, hex; printed >> kind >> source >> hex;) lines.push_back({kind, source, FromHex(hex)});
  return lines;
}

}  // namespace

TEST(HeadlessConsoleLines, EachEntryIsOneLineInTheFormatChosenWhateverItsTextHolds) {
  // Sent as the client sends them (GBK), and as the line must tell them:
  // whole in JSON; in text with line breaks shown as \r and \n and other
  // control characters as '?'. Bytes that are no GBK become '?' in both.
  const struct {
    std::string sent;
    std::string json;
    std::string text;
  } texts[] = {
      {"say \"hi\"", "say \"hi\"", "say \"hi\""},
      {"C:\\new\\table\\", "C:\\new\\table\\", "C:\\new\\table\\"},
      {"one\r\ntwo\nthree", "one\r\ntwo\nthree", "one\\r\\ntwo\\nthree"},
      {"建立连接", Utf8(u8"建立连接"), Utf8(u8"建立连接")},
      {"bell\x07 tab\t end", "bell\x07 tab\t end", "bell? tab\t end"},
      {"no GBK \xff here", "no GBK ? here", "no GBK ? here"},
      {"</script>&", "</script>&", "</script>&"},
  };
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> environment;
    std::string format;
  } runs[] = {
      {"--log-format json", {"--log-format", "json"}, {"HUBSVC_LOG_FORMAT="}, "json"},
      {"HUBSVC_LOG_FORMAT=json", {}, {"HUBSVC_LOG_FORMAT=json"}, "json"},
      {"the default", {}, {"HUBSVC_LOG_FORMAT="}, "text"},
      {"--log-format text over HUBSVC_LOG_FORMAT=json", {"--log-format", "text"}, {"HUBSVC_LOG_FORMAT=json"}, "text"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    TTempDir folder;
    {
      TServedHq served(HUBSVC_PROGRAM, folder.Path(), run.options, false, run.environment);
      ASSERT_TRUE(served.WaitUntilReady()) << served.Log();
      TProtocolPeer client(served.Port);
      ASSERT_EQ(client.Greet(), 1001);
      for (const auto& text : texts) EXPECT_NE(client.Exec("select '" + text.sent + "' from nowhere"), "OK");
    }
    const std::vector<TLine> lines = ReadLines(folder.Path() / "server.out", run.format, folder.Path() / "reader");
    for (const auto& text : texts) {
      const std::string expected = "select '" + (run.format == "json" ? text.json : text.text) + "' from nowhere";
      bool found = false;
      for (const TLine& line : lines) {
        found = found || (line.Kind == "error" && line.Text.find(expected) != std::string::npos);
      }
      EXPECT_TRUE(found) << text.json << "\n" << ReadFile(folder.Path() / "server.out");
    }
    // Status lines come as their own source in JSON.
    bool status = false;
    for (const TLine& line : lines) status = status || (line.Kind == "status" && line.Text.rfind("[", 0) == 0);
    EXPECT_TRUE(status) << ReadFile(folder.Path() / "server.out");
    if (run.format == "json") {
      for (const TLine& line : lines) {
        EXPECT_EQ(line.Source, line.Kind == "status" ? "status" : line.Kind == "state" ? "start" : "log") << line.Text;
      }
    }
  }
}

TEST(HeadlessConsoleLines, AnUnknownFormatIsRefused) {
  TTempDir folder;
  const struct {
    std::vector<std::string> args;
  } cases[] = {{{"--log-format", "xml"}}, {{"--log-format"}}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {HUBSVC_PROGRAM, "serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TProgramRun run = RunProgram(args, folder.Path() / "serve");
    EXPECT_EQ(run.Code, 2) << c.args.back();
    EXPECT_NE(run.Err.find("--log-format must be text or json"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
}
