#include "host/StatusPage.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/StatusPageScript.h"
#include "host/THeadlessView.h"
#include "log/TIOer.h"
#include "platform/GbkText.h"

namespace {

// GBK like every text of the system; converted to UTF-8 once. The page
// holds no style and no script of its own, so that its content security
// policy allows only files from this server: the style and the script are
// served beside it. The data goes between the markers as JSON, a data block
// that no browser runs; the script shows each text with textContent, so
// whatever a text holds stays text.
const char kPageTemplate[] = R"PAGE(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>hubsvc</title>
<link rel="stylesheet" href="status.css">
<script src="status.js" defer></script>
</head>
<body data-poll-ms="@POLL@" data-history-ms="@HISTORY@">
<span id="live"></span>
<h1 id="caption"></h1>
<p id="state"></p>
<div id="plots"></div>
<h2>状态</h2>
<ul id="status"></ul>
<h2>日志</h2>
<table>
<thead><tr><th>时间</th><th>类型</th><th>内容</th></tr></thead>
<tbody id="log"></tbody>
</table>
<script id="data" type="application/json">@DATA@</script>
</body>
</html>
)PAGE";

// The plots' colours are classes c0 to c7, for the lines and the legend's
// marks alike.
const char kStyle[] = R"STYLE(body { font-family: "WenQuanYi Micro Hei", "Microsoft YaHei", sans-serif; margin: 1.5em; color: #222; background: #f6f6f4; }
h1 { font-size: 1.3em; margin: 0 0 .3em; }
h2 { font-size: 1.05em; margin: 1.2em 0 .4em; }
#state { margin: 0; color: #555; }
#live { float: right; font-size: .85em; color: #2a7d2a; }
#live.stale { color: #b00; }
#status { list-style: none; margin: 0; padding: .5em .8em; background: #fff; border: 1px solid #ccc; white-space: pre-wrap; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { border: 1px solid #ccc; padding: .2em .5em; text-align: left; vertical-align: top; }
td.time { white-space: nowrap; width: 11em; }
td.kind { width: 4em; }
tr.error td { color: #b00; }
td.text { white-space: pre-wrap; word-break: break-all; }
#plots { display: grid; grid-template-columns: repeat(auto-fit, minmax(26em, 1fr)); gap: .8em; margin-top: 1em; }
.plot { background: #fff; border: 1px solid #ccc; padding: .3em .6em .4em; }
.plot h2 { margin: .2em 0; }
.plot svg { display: block; width: 100%; height: auto; }
.plot .frame { fill: none; stroke: #999; stroke-width: 1; }
.plot .grid { stroke: #e4e4e4; stroke-width: 1; }
.plot .tick { font-size: 11px; fill: #666; }
.plot .line { fill: none; stroke-width: 1.6; stroke-linejoin: round; }
.legend { margin: .2em 0 0; font-size: .85em; color: #444; min-height: 1.3em; }
.legend span { margin-right: 1em; white-space: nowrap; }
.legend i { display: inline-block; width: .9em; height: .9em; margin-right: .3em; vertical-align: -.1em; }
.c0 { stroke: #1f77b4; background: #1f77b4; } .c1 { stroke: #d62728; background: #d62728; }
.c2 { stroke: #2ca02c; background: #2ca02c; } .c3 { stroke: #ff7f0e; background: #ff7f0e; }
.c4 { stroke: #9467bd; background: #9467bd; } .c5 { stroke: #8c564b; background: #8c564b; }
.c6 { stroke: #e377c2; background: #e377c2; } .c7 { stroke: #17becf; background: #17becf; }
)STYLE";

void Replace(std::string& text, const std::string& marker, const std::string& value) {
  const size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string JsonString(const std::string& utf8) {
  std::string json = "\"";
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // U+2028 and U+2029 end a line in older scripts' string literals.
    if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 || static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
      json += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      json += escaped;
    } else {
      json += static_cast<char>(c);
    }
  }
  return json + "\"";
}

std::string StatusJson(const std::string& caption, const std::string& startState, const TIOer* log) {
  std::string json = "{\"caption\":" + JsonString(caption) + ",\"state\":" + JsonString(startState) + ",\"status\":[";
  const std::vector<std::string> status = log ? log->StatusViewSnapshot() : std::vector<std::string>();
  for (size_t i = 0; i < status.size(); ++i) json += (i ? "," : "") + JsonString(GbkToUtf8(status[i]));
  json += "],\"log\":[";
  const std::vector<TLogEntry> entries = log ? log->LogViewSnapshot() : std::vector<TLogEntry>();
  const size_t shown = std::min(entries.size(), kStatusPageLogEntries);
  for (size_t i = 0; i < shown; ++i) {
    const TLogEntry& entry = entries[i];
    json += std::string(i ? "," : "") + "{\"time\":" + JsonString(GbkToUtf8(entry.TimeText)) +
            ",\"kind\":" + JsonString(THeadlessView::KindName(entry.IconIndex)) +
            ",\"text\":" + JsonString(GbkToUtf8(entry.Text)) + "}";
  }
  return json + "]}";
}

std::string StatusPageHtml(const std::string& statusJson) {
  static const std::string page = GbkToUtf8(kPageTemplate);
  std::string html = page;
  Replace(html, "@POLL@", std::to_string(kStatusPagePollMs));
  Replace(html, "@HISTORY@", std::to_string(kStatusPageHistoryMs));
  Replace(html, "@DATA@", statusJson);
  return html;
}

const std::string& StatusPageStyle() {
  static const std::string style = kStyle;
  return style;
}

const std::string& StatusPageScript() {
  static const std::string script = GbkToUtf8(kStatusPageScript);
  return script;
}
