// The status page's script, served as status.js (GBK here like every text
// of the system; StatusPageScript gives it in UTF-8). It shows the console's
// lines from status.json, and polls the metrics to plot the last minutes of
// them: requests per second by command, error replies per second, open
// connections and the pools' slots, drawn as SVG. Included by StatusPage.cpp
// alone.
#pragma once

inline constexpr char kStatusPageScript[] = R"SCRIPT((function () {
"use strict";
var kSvg = "http://www.w3.org/2000/svg";
var kPollMs = Number(document.body.dataset.pollMs);
var kHistoryMs = Number(document.body.dataset.historyMs);
// The drawing's size in its own units; the page scales it to its box.
var kWidth = 560, kHeight = 190, kLeft = 46, kRight = 10, kTop = 8, kBottom = 22;
var kColours = 8;
var kMinimumSpanMs = 60000;
var kSlotStates = { idle: "空闲", busy: "占用" };

// The samples of a metrics text: name, labels and value of each line.
function parseMetrics(text) {
  var samples = [];
  text.split("\n").forEach(function (line) {
    var match = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$/.exec(line);
    if (!match) return;
    var labels = {};
    var pair = /([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"/g;
    for (var found = pair.exec(match[2] || ""); found; found = pair.exec(match[2] || "")) {
      labels[found[1]] = found[2].replace(/\\(.)/g, function (all, c) { return c === "n" ? "\n" : c; });
    }
    samples.push({ name: match[1], labels: labels, value: Number(match[3]) });
  });
  return samples;
}

// Adds up the samples of one metric into series named by key(labels).
function sumBy(samples, name, key) {
  var values = {};
  samples.forEach(function (sample) {
    if (sample.name !== name) return;
    var series = key(sample.labels);
    values[series] = (values[series] || 0) + sample.value;
  });
  return values;
}

// Each plot: its title, whether its values are counters shown as a rate
// per second, whether only series that moved are drawn, and its series
// from one scrape.
var plots = [
  { id: "plot-requests", title: "每秒请求数(按命令)", rate: true, movedOnly: true,
    pick: function (samples) {
      return sumBy(samples, "hubsvc_requests_total", function (labels) {
        return labels.name ? labels.command + " " + labels.name : labels.command;
      });
    } },
  { id: "plot-errors", title: "每秒错误回复数", rate: true, movedOnly: false,
    pick: function (samples) {
      return sumBy(samples, "hubsvc_request_errors_total", function () { return "错误回复"; });
    } },
  { id: "plot-connections", title: "当前连接数", rate: false, movedOnly: false,
    pick: function (samples) {
      return sumBy(samples, "hubsvc_connections_open", function () { return "连接"; });
    } },
  { id: "plot-pools", title: "连接池", rate: false, movedOnly: false,
    pick: function (samples) {
      var values = sumBy(samples, "hubsvc_pool_connections", function (labels) {
        return "数据库连接 " + (kSlotStates[labels.state] || labels.state);
      });
      var queries = sumBy(samples, "hubsvc_pool_queries", function (labels) {
        return "查询 " + (kSlotStates[labels.state] || labels.state);
      });
      Object.keys(queries).forEach(function (key) { values[key] = queries[key]; });
      return values;
    } }
];
// What each scrape gave, the oldest first: its time and each plot's values.
var scrapes = [];

function svgElement(name, attributes) {
  var element = document.createElementNS(kSvg, name);
  Object.keys(attributes).forEach(function (key) { element.setAttribute(key, attributes[key]); });
  return element;
}

// The smallest of 1, 2 and 5 times a power of ten at or above value.
function roundUp(value) {
  if (!(value > 0)) return 1;
  var power = Math.pow(10, Math.floor(Math.log10(value)));
  var steps = [1, 2, 5, 10];
  for (var i = 0; i < steps.length; ++i) {
    if (steps[i] * power >= value) return steps[i] * power;
  }
  return 10 * power;
}

function numberText(value) {
  if (value === Math.round(value)) return String(value);
  return value < 10 ? value.toFixed(2) : value.toFixed(1);
}

function makePlots() {
  var holder = document.getElementById("plots");
  plots.forEach(function (plot) {
    var section = document.createElement("section");
    section.className = "plot";
    var title = document.createElement("h2");
    title.textContent = plot.title;
    plot.svg = svgElement("svg", { id: plot.id, viewBox: "0 0 " + kWidth + " " + kHeight, "data-samples": "0" });
    plot.legend = document.createElement("p");
    plot.legend.className = "legend";
    section.appendChild(title);
    section.appendChild(plot.svg);
    section.appendChild(plot.legend);
    holder.appendChild(section);
  });
}

// The plot's points: for counters the rate between each scrape and the one
// before it (a counter that went down started again from 0).
function plotPoints(index, rate) {
  var points = [];
  for (var i = rate ? 1 : 0; i < scrapes.length; ++i) {
    var values = {};
    var now = scrapes[i].values[index];
    Object.keys(now).forEach(function (key) {
      if (!rate) {
        values[key] = now[key];
        return;
      }
      var before = scrapes[i - 1].values[index][key];
      var seconds = (scrapes[i].time - scrapes[i - 1].time) / 1000;
      if (before === undefined || !(seconds > 0)) return;
      values[key] = (now[key] >= before ? now[key] - before : now[key]) / seconds;
    });
    points.push({ time: scrapes[i].time, values: values });
  }
  return points;
}

function drawPlot(plot, index, now) {
  var points = plotPoints(index, plot.rate);
  var keys = {};
  points.forEach(function (point) {
    Object.keys(point.values).forEach(function (key) {
      if (!plot.movedOnly || point.values[key] > 0) keys[key] = true;
    });
  });
  var series = Object.keys(keys).sort();
  var highest = 0;
  points.forEach(function (point) {
    series.forEach(function (key) { highest = Math.max(highest, point.values[key] || 0); });
  });
  var top = roundUp(highest);
  var innerWidth = kWidth - kLeft - kRight, innerHeight = kHeight - kTop - kBottom;
  // The time axis grows with what was kept, from a minute to all of it.
  var span = Math.min(kHistoryMs, Math.max(kMinimumSpanMs, scrapes.length ? now - scrapes[0].time : 0));
  var x = function (time) { return kLeft + innerWidth * (1 - (now - time) / span); };
  var y = function (value) { return kTop + innerHeight * (1 - value / top); };
  var svg = plot.svg;
  svg.replaceChildren();
  [0, top / 2, top].forEach(function (value) {
    svg.appendChild(svgElement("line", { "class": "grid", x1: kLeft, x2: kWidth - kRight, y1: y(value), y2: y(value) }));
    var label = svgElement("text", { "class": "tick", x: kLeft - 4, y: y(value) + 4, "text-anchor": "end" });
    label.textContent = numberText(value);
    svg.appendChild(label);
  });
  [span, span / 2, 0].forEach(function (ago) {
    var label = svgElement("text", { "class": "tick", x: x(now - ago), y: kHeight - 6,
                                     "text-anchor": ago === span ? "start" : ago === 0 ? "end" : "middle" });
    label.textContent = ago === 0 ? "现在" : span <= 2 * kMinimumSpanMs ? "-" + Math.round(ago / 1000) + " 秒"
                                                                    : "-" + Math.round(ago / 6000) / 10 + " 分钟";
    svg.appendChild(label);
  });
  svg.appendChild(svgElement("rect", { "class": "frame", x: kLeft, y: kTop, width: innerWidth, height: innerHeight }));
  plot.legend.replaceChildren();
  series.forEach(function (key, colour) {
    var line = points.filter(function (point) { return point.values[key] !== undefined; })
      .map(function (point) { return x(point.time).toFixed(1) + "," + y(point.values[key]).toFixed(1); });
    svg.appendChild(svgElement("polyline", { "class": "line c" + colour % kColours, points: line.join(" ") }));
    var entry = document.createElement("span");
    var mark = document.createElement("i");
    mark.className = "c" + colour % kColours;
    entry.appendChild(mark);
    var last = points.length ? points[points.length - 1].values[key] : undefined;
    entry.appendChild(document.createTextNode(key + ": " + (last === undefined ? "-" : numberText(last))));
    plot.legend.appendChild(entry);
  });
  svg.setAttribute("data-samples", String(points.length));
}

function addScrape(text) {
  var samples = parseMetrics(text);
  var now = Date.now();
  scrapes.push({ time: now, values: plots.map(function (plot) { return plot.pick(samples); }) });
  while (scrapes.length && scrapes[0].time < now - kHistoryMs) scrapes.shift();
  plots.forEach(function (plot, index) { drawPlot(plot, index, now); });
}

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

// The same paths as the page's, beside it: whatever carries the page's
// requests (a proxy that adds the token, say) carries these too.
function fetchOk(path, read) {
  return fetch(path, { cache: "no-store" }).then(function (reply) {
    if (!reply.ok) throw new Error(path + ": " + reply.status + " " + reply.statusText);
    return read(reply);
  });
}

function poll() {
  Promise.all([
    fetchOk("status.json", function (reply) { return reply.json(); }).then(show),
    fetchOk("metrics", function (reply) { return reply.text(); }).then(addScrape)
  ]).then(function () {
    mark("更新于 " + new Date().toLocaleTimeString(), false);
  }).catch(function (error) {
    mark("连接中断: " + error.message, true);
  });
}

show(JSON.parse(document.getElementById("data").textContent));
makePlots();
poll();
setInterval(poll, kPollMs);
})();
)SCRIPT";
