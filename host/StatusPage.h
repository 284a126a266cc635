// The console as a read-only web page: the page itself, its style and its
// script, all served by this program (the page needs nothing from
// outside), and the JSON it polls, made from what the activity log keeps.
// The script also polls the metrics and plots the last minutes of them.
// The system's GBK texts are converted to UTF-8 here; every text reaches
// the page through the JSON and is shown as text, never as markup. Any
// thread.
#pragma once

#include <cstddef>
#include <string>

class TIOer;

// How often the page asks for the JSON and the metrics again.
inline constexpr int kStatusPagePollMs = 2000;
// How long the page keeps what it polled, for its plots.
inline constexpr int kStatusPageHistoryMs = 10 * 60 * 1000;
// How many of the log view's newest entries the page shows.
inline constexpr size_t kStatusPageLogEntries = 200;

// A text as a JSON string, quotes included. The text is UTF-8; '<', '>' and
// '&' are escaped too, so that the string may stand inside a script element.
std::string JsonString(const std::string& utf8);

// The page's data: the caption and the start sequence's state (UTF-8),
// the status view (with the client lines when the console shows them) and
// the log view's newest entries with their times and kinds (log may be
// null: not made yet).
std::string StatusJson(const std::string& caption, const std::string& startState, const TIOer* log);

// The page, showing statusJson (as StatusJson makes it) at once and then
// what it polls; it loads StatusPageStyle as status.css and
// StatusPageScript as status.js from beside itself.
std::string StatusPageHtml(const std::string& statusJson);
const std::string& StatusPageStyle();
const std::string& StatusPageScript();
