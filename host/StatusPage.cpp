#include "host/StatusPage.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/THeadlessView.h"
#include "log/TIOer.h"
#include "platform/GbkText.h"

namespace {

// GBK like every text of the system; converted to UTF-8 once. The data
// goes between the markers as JSON; the script shows each text with
// textContent, so whatever a text holds stays text.
const char kPageTemplate[] = R"PAGE(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>hubsvc</title>
<style>
body { font-family: "WenQuanYi Micro Hei", "Microsoft YaHei", sans-serif; margin: 1.5em; color: #222; background: #f6f6f4; }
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
</style>
</head>
<body>
<span id="live"></span>
<h1 id="caption"></h1>
<p id="state"></p>
<h2>状态</h2>
<ul id="status"></ul>
<h2>日志</h2>
<table>
<thead><tr><th>时间</th><th>类型</th><th>内容</th></tr></thead>
<tbody id="log"></tbody>
</table>
<script id="data" type="application/json">@DATA@</script>
<script>
"use strict";
function cell(row, className, text) {
  var td = document.createElement("td");
  td.className = className;
  td.textContent = text;
  row.appendChild(td);
}
function show(data) {
  document.title = data.caption;
  document.getElementById("caption").textContent = data.caption;
  document.getElementById("state").textContent = data.state;
  var status = document.getElementById("status");
  status.replaceChildren();
  data.status.forEach(function (line) {
    var item = document.createElement("li");
    item.textContent = line;
    status.appendChild(item);
  });
  var log = document.getElementById("log");
  log.replaceChildren();
  data.log.forEach(function (entry) {
    var row = document.createElement("tr");
    row.className = entry.kind;
    cell(row, "time", entry.time);
    cell(row, "kind", entry.kind);
    cell(row, "text", entry.text);
    log.appendChild(row);
  });
}
function mark(text, stale) {
  var live = document.getElementById("live");
  live.textContent = text;
  live.className = stale ? "stale" : "";
}
function poll() {
  fetch("status.json", { cache: "no-store" })
    .then(function (reply) {
      if (!reply.ok) throw new Error(reply.status + " " + reply.statusText);
      return reply.json();
    })
    .then(function (data) {
      show(data);
      mark("更新于 " + new Date().toLocaleTimeString(), false);
    })
    .catch(function (error) {
      mark("连接中断: " + error.message, true);
    });
}
show(JSON.parse(document.getElementById("data").textContent));
setInterval(poll, @POLL@);
</script>
</body>
</html>
)PAGE";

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
  Replace(html, "@DATA@", statusJson);
  return html;
}
