// Quillora window page. Everything it shows comes through the bridge `api`;
// every text from the store, the relay or the user is inserted as text.
"use strict";
window.__errs = window.__errs || [];
window.addEventListener("error", function (e) { window.__errs.push(String(e.message || e)); });
window.addEventListener("unhandledrejection", function (e) {
  window.__errs.push(String((e.reason && e.reason.message) || e.reason));
});

// ---- bridge: one promise per call, answered by the window process ----
var _pending = new Map();
var _seq = 0;
function api(method) {
  var args = Array.prototype.slice.call(arguments, 1);
  return new Promise(function (resolve, reject) {
    var id = ++_seq;
    _pending.set(id, { resolve: resolve, reject: reject });
    try {
      window.webkit.messageHandlers.api.postMessage({ id: id, method: method, args: args });
    } catch (e) {
      _pending.delete(id);
      reject(new Error("The window bridge is not available"));
    }
  });
}
window.__quillora_reply = function (reply) {
  var p = _pending.get(reply.id);
  if (!p) return;
  _pending.delete(reply.id);
  if (reply.ok) p.resolve(reply.result);
  else p.reject(new Error(String(reply.error || "failed")));
};

// ---- small DOM helpers (text only, never HTML) ----
function $(id) { return document.getElementById(id); }
function el(tag, props) {
  var node = document.createElement(tag);
  if (props) {
    for (var k in props) {
      var v = props[k];
      if (v === undefined || v === null || v === false) continue;
      if (k === "class") node.className = v;
      else if (k === "text") node.textContent = String(v);
      else if (k.slice(0, 2) === "on") node.addEventListener(k.slice(2), v);
      else if (k in node && k !== "list" && k !== "type") node[k] = v;
      else node.setAttribute(k, v === true ? "" : String(v));
    }
  }
  for (var i = 2; i < arguments.length; i++) add(node, arguments[i]);
  return node;
}
function add(node, child) {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) { child.forEach(function (c) { add(node, c); }); return; }
  node.appendChild(typeof child === "object" ? child : document.createTextNode(String(child)));
}
function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); return node; }
function btn(label, onclick, cls, extra) {
  var props = { type: "button", class: "btn " + (cls || ""), text: label, onclick: onclick };
  if (extra) for (var k in extra) props[k] = extra[k];
  return el("button", props);
}
function fmt(n) { return Number(n || 0).toLocaleString(); }

var _toastTimer = 0;
function toast(text, isError) {
  var t = $("toast");
  t.textContent = text;
  t.className = isError ? "err" : "";
  t.hidden = false;
  clearTimeout(_toastTimer);
  _toastTimer = setTimeout(function () { t.hidden = true; }, isError ? 5000 : 2200);
}
function failed(what) {
  return function (e) {
    var msg = (e && e.message) || String(e);
    if (msg.length > 160) msg = msg.slice(0, 157) + "…";
    window.__errs.push(what + ": " + msg);
    toast("Couldn't " + what + " · " + msg, true);
  };
}
function confirmAsk(text, okLabel) {
  return new Promise(function (resolve) {
    var m = $("modal"), ok = $("modal-ok"), cancel = $("modal-cancel");
    var back = document.activeElement;
    $("modal-text").textContent = text;
    ok.textContent = okLabel || "Delete";
    m.hidden = false;
    cancel.focus();
    function done(v) {
      m.hidden = true;
      ok.removeEventListener("click", yes); cancel.removeEventListener("click", no);
      document.removeEventListener("keydown", key, true);
      if (back && back.focus) back.focus();
      resolve(v);
    }
    function yes() { done(true); }
    function no() { done(false); }
    function key(e) { if (e.key === "Escape") { e.preventDefault(); done(false); } }
    ok.addEventListener("click", yes); cancel.addEventListener("click", no);
    document.addEventListener("keydown", key, true);
  });
}

// ---- state ----
var S = { boot: null, settings: {}, page: "", tabs: { dictionary: "mine", snippets: "mine" }, team: null };
var PAGES = ["home", "history", "dictionary", "snippets", "style", "notes", "team", "perms", "settings", "welcome"];
var ALIASES = { permissions: "perms", scratchpad: "notes", styles: "style", onboarding: "welcome", dictation: "history" };
var LOADERS = {};

function go(name) {
  name = String(name || "").trim().toLowerCase();
  name = ALIASES[name] || name;
  if (PAGES.indexOf(name) < 0) name = "home";
  S.page = name;
  PAGES.forEach(function (p) {
    var sec = $("page-" + p);
    if (sec) sec.classList.toggle("active", p === name);
  });
  document.querySelectorAll(".nav-item").forEach(function (b) {
    var on = b.getAttribute("data-page") === name;
    b.classList.toggle("active", on);
    if (on) b.setAttribute("aria-current", "page"); else b.removeAttribute("aria-current");
  });
  $("main").scrollTop = 0;
  var load = LOADERS[name];
  if (load) {
    try { var r = load(); if (r && r.catch) r.catch(failed("load " + name)); }
    catch (e) { failed("show " + name)(e); }
  }
}
window.go = go;

// ---- home ----
LOADERS.home = function () {
  return api("stats").then(function (s) {
    var cards = clear($("home-cards"));
    [["Words dictated", fmt(s.words)], ["Today", fmt(s.today)], ["This week", fmt(s.week)],
     ["Words per minute", fmt(s.wpm)], ["Day streak", fmt(s.streak)], ["Minutes saved", fmt(s.saved_min)]]
      .forEach(function (c) { cards.appendChild(el("div", { class: "card" }, el("div", { class: "num", text: c[1] }), el("div", { class: "lbl", text: c[0] }))); });
    var daily = Array.isArray(s.daily) ? s.daily : [];
    var max = Math.max.apply(null, [1].concat(daily.map(function (d) { return Number(d.words) || 0; })));
    var chart = clear($("home-chart"));
    daily.forEach(function (d) {
      var w = Number(d.words) || 0;
      var day = String(d.day || "");
      var bar = el("i", { title: day + ": " + fmt(w) + " words" });
      bar.style.height = Math.max(1.5, (w / max) * 100) + "%";
      chart.appendChild(el("div", { class: "bar" }, bar, el("span", { text: day.slice(8) })));
    });
    var apps = clear($("home-apps"));
    var top = Array.isArray(s.top_apps) ? s.top_apps : [];
    if (!top.length) apps.appendChild(el("li", { class: "empty-li" }, el("span", { class: "sub", text: "No dictations in the last 30 days." })));
    top.forEach(function (a) { apps.appendChild(el("li", null, el("span", { text: a.app }), el("span", { class: "sub", text: fmt(a.words) + " words" }))); });
    var key = hotkeyLabel(S.settings.hotkey);
    $("home-sub").textContent = s.count ? fmt(s.count) + " dictations so far. Hold " + key + " to dictate." : "Hold " + key + ", speak, and let go. Your words land where you type.";
  });
};
function hotkeyLabel(v) {
  var list = (S.boot && S.boot.hotkeys) || [];
  for (var i = 0; i < list.length; i++) if (list[i].v === v) return list[i].label;
  return v || "your key";
}

// ---- history ----
var H = { all: [], shown: [], rendered: 0, audio: null, job: 0 };
var HISTORY_CHUNK = 60;
LOADERS.history = function () {
  return api("entries", 800).then(function (list) {
    H.all = Array.isArray(list) ? list : [];
    renderHistory();
  });
};
function historyMatches(e, q) {
  if (!q) return true;
  return (String(e.text || "") + "\n" + String(e.raw || "") + "\n" + String(e.app || "")).toLowerCase().indexOf(q) >= 0;
}
function renderHistory() {
  var q = $("history-search").value.trim().toLowerCase();
  H.shown = H.all.filter(function (e) { return historyMatches(e, q); });
  H.rendered = 0;
  H.lastDay = null;
  H.job++;
  clear($("history-list"));
  $("history-empty").hidden = H.shown.length > 0;
  $("history-empty").textContent = H.all.length ? "No dictation matches your search." : "Nothing here yet. Your dictations will show up as you speak.";
  $("history-sub").textContent = H.all.length ? fmt(H.all.length) + (H.all.length >= 800 ? " most recent dictations" : " dictations") : "";
  renderHistoryChunk(H.job);
}
// Rendering in chunks between frames keeps a long history from freezing the page.
function renderHistoryChunk(job) {
  if (job !== H.job) return;
  var list = $("history-list");
  var frag = document.createDocumentFragment();
  var end = Math.min(H.shown.length, H.rendered + HISTORY_CHUNK);
  for (var i = H.rendered; i < end; i++) {
    var e = H.shown[i];
    if (e.day !== H.lastDay) { H.lastDay = e.day; frag.appendChild(el("div", { class: "day-head", text: dayLabel(e.day) })); }
    frag.appendChild(historyItem(e));
  }
  list.appendChild(frag);
  H.rendered = end;
  if (H.rendered < H.shown.length) requestAnimationFrame(function () { setTimeout(function () { renderHistoryChunk(job); }, 0); });
}
function dayLabel(day) {
  var d = new Date();
  var iso = function (x) { return x.getFullYear() + "-" + String(x.getMonth() + 1).padStart(2, "0") + "-" + String(x.getDate()).padStart(2, "0"); };
  if (day === iso(d)) return "Today";
  d.setDate(d.getDate() - 1);
  if (day === iso(d)) return "Yesterday";
  return String(day || "");
}
var STATUS_TAGS = { raw: "not cleaned up", cancelled: "cancelled", empty: "nothing heard" };
function historyItem(e) {
  var text = String(e.text || "");
  var raw = String(e.raw || "");
  var meta = el("div", { class: "meta" }, el("span", { text: e.time || "" }), e.app ? el("span", { text: e.app }) : null,
    e.mode && e.mode !== "dictate" ? el("span", { class: "tag", text: e.mode }) : null,
    STATUS_TAGS[e.status] ? el("span", { class: "tag warn", text: STATUS_TAGS[e.status] }) : null,
    e.duration ? el("span", { text: Number(e.duration).toFixed(1) + " s" }) : null);
  var body = el("div", { class: "body" }, meta, el("div", { class: "text", text: text || "—" }),
    raw && raw.trim() !== text.trim() ? el("div", { class: "raw", text: "Heard: " + raw }) : null);
  var item = el("div", { class: "item", "data-id": e.id });
  var tools = el("div", { class: "tools" },
    e.has_audio ? btn("Play", function () { playAudio(e.id, this); }, "ghost", { "aria-label": "Play the recording" }) : null,
    text ? btn("Copy", function () { copyText(text); }, "ghost") : null,
    e.has_audio ? btn("Retry", function () { api("retry", e.id).then(function () { toast("Transcribing again · the entry updates in a moment"); setTimeout(function () { if (S.page === "history") LOADERS.history().catch(function () {}); }, 4000); }, failed("retry")); }, "ghost") : null,
    btn("Delete", function () {
      api("delete", e.id).then(function () {
        H.all = H.all.filter(function (x) { return x.id !== e.id; });
        if (item.parentNode) item.parentNode.removeChild(item);
        toast("Deleted");
      }, failed("delete the dictation"));
    }, "ghost danger"));
  add(item, [body, tools]);
  return item;
}
function copyText(text) {
  api("copy", text).then(function (ok) { toast(ok ? "Copied to the clipboard" : "Couldn't copy · the clipboard is not available", !ok); }, failed("copy"));
}
function playAudio(id, button) {
  if (H.audio) { H.audio.pause(); H.audio = null; }
  api("audio", id).then(function (url) {
    if (!url) { toast("The recording is no longer there", true); return; }
    var a = new Audio(url);
    H.audio = a;
    if (button) button.textContent = "Playing…";
    a.onended = a.onpause = function () { if (button) button.textContent = "Play"; };
    return a.play();
  }).catch(failed("play the recording"));
}

// ---- dictionary and snippets ----
function setTab(list, tab) {
  S.tabs[list] = tab;
  document.querySelectorAll('.tab[data-list="' + list + '"]').forEach(function (t) {
    var on = t.getAttribute("data-tab") === tab;
    t.classList.toggle("active", on);
    t.setAttribute("aria-selected", on ? "true" : "false");
  });
  var form = $(list === "dictionary" ? "word-form" : "snippet-form");
  form.hidden = tab !== "mine" && !isTeamAdmin();
  LOADERS[list]();
}
function isTeamAdmin() { return !!(S.team && S.team.me && S.team.me.role === "admin"); }

LOADERS.dictionary = function () {
  return api("words").then(function (w) {
    var list = clear($("dictionary-list"));
    var tab = S.tabs.dictionary;
    var rows = (w && Array.isArray(w[tab])) ? w[tab] : [];
    S.teamWords = Array.isArray(w && w.team) ? w.team : [];
    if (!rows.length) list.appendChild(el("p", { class: "empty", text: tab === "mine" ? "Add names, jargon and spellings you use." : "Your team's shared dictionary is empty." }));
    rows.forEach(function (r, i) { list.appendChild(tab === "mine" ? wordItem(r) : teamWordItem(r, i)); });
  });
};
function wordItem(r) {
  var item = el("div", { class: "item" });
  function show() {
    clear(item);
    add(item, [
      btn(r.starred ? "★" : "☆", function () { api("star_word", r.id, !r.starred).then(function () { LOADERS.dictionary(); }, failed("star the word")); }, "star" + (r.starred ? " on" : ""), { "aria-label": r.starred ? "Unstar" : "Star", "aria-pressed": r.starred ? "true" : "false" }),
      el("div", { class: "body" },
        el("div", { class: "text" }, el("strong", { text: r.phrase }), r.replacement ? [" → ", el("span", { text: r.replacement })] : null),
        el("div", { class: "meta" }, r.source === "auto" ? el("span", { class: "tag", text: "learned" }) : null, r.used ? el("span", { text: "used " + fmt(r.used) + "×" }) : null)),
      el("div", { class: "tools" }, btn("Edit", edit, "ghost"), btn("Delete", function () {
        api("delete_word", r.id).then(function () { LOADERS.dictionary(); toast("Removed " + r.phrase); }, failed("delete the word"));
      }, "ghost danger"))]);
  }
  function edit() {
    clear(item);
    var p = el("input", { value: r.phrase, "aria-label": "Word or phrase", maxlength: 120 });
    var rep = el("input", { value: r.replacement || "", "aria-label": "Write it as", placeholder: "Write it as (optional)" });
    var form = el("form", { class: "add-form", style: "flex:1;margin:0", onsubmit: function (ev) {
      ev.preventDefault();
      api("update_word", r.id, p.value.trim(), rep.value.trim()).then(function () { LOADERS.dictionary(); }, failed("save the word"));
    } }, p, rep, el("button", { type: "submit", class: "btn primary", text: "Save" }), btn("Cancel", show, "ghost"));
    item.appendChild(form);
    p.focus();
  }
  show();
  return item;
}
function teamWordItem(r, i) {
  return el("div", { class: "item" },
    el("div", { class: "body" }, el("div", { class: "text" }, el("strong", { text: r.phrase }), r.replacement ? [" → ", el("span", { text: r.replacement })] : null)),
    isTeamAdmin() ? el("div", { class: "tools" }, btn("Delete", function () {
      var words = S.teamWords.slice(); words.splice(i, 1);
      saveTeam(words, null).then(function () { LOADERS.dictionary(); });
    }, "ghost danger")) : null);
}
function saveTeam(words, snippets) {
  return api("team_lists").then(function (cur) {
    var d = words || (cur && cur.dictionary) || [];
    var s = snippets || (cur && cur.snippets) || [];
    return api("save_team_lists", d, s);
  }).then(function (r) {
    if (!r || !r.ok) throw new Error(teamError(r && r.error));
    toast("Team lists saved");
  }).catch(failed("save the team lists"));
}
function teamError(code) {
  var m = { network: "the server can't be reached", bad_code: "the team code isn't accepted", http_403: "only administrators can change the team lists" };
  return m[code] || String(code || "unknown error");
}

LOADERS.snippets = function () {
  return api("snippets").then(function (w) {
    var list = clear($("snippets-list"));
    var tab = S.tabs.snippets;
    var rows = (w && Array.isArray(w[tab])) ? w[tab] : [];
    S.teamSnippets = Array.isArray(w && w.team) ? w.team : [];
    if (!rows.length) list.appendChild(el("p", { class: "empty", text: tab === "mine" ? "Say “my address” and get your whole address. Add your first snippet above." : "Your team has no shared snippets." }));
    rows.forEach(function (r, i) { list.appendChild(tab === "mine" ? snippetItem(r) : teamSnippetItem(r, i)); });
  });
};
function snippetItem(r) {
  var item = el("div", { class: "item" });
  function show() {
    clear(item);
    add(item, [el("div", { class: "body" }, el("div", { class: "meta" }, el("span", { class: "tag", text: "say" }), el("strong", { text: r.trigger }), r.used ? el("span", { text: "used " + fmt(r.used) + "×" }) : null),
      el("div", { class: "text", text: r.text })),
      el("div", { class: "tools" }, btn("Copy", function () { copyText(r.text); }, "ghost"), btn("Edit", edit, "ghost"),
        btn("Delete", function () { api("delete_snippet", r.id).then(function () { LOADERS.snippets(); }, failed("delete the snippet")); }, "ghost danger"))]);
  }
  function edit() {
    clear(item);
    var t = el("input", { value: r.trigger, "aria-label": "Trigger" });
    var x = el("textarea", { rows: 3, "aria-label": "Snippet text" }); x.value = r.text;
    item.appendChild(el("form", { class: "add-form snippet-form", style: "flex:1;margin:0", onsubmit: function (ev) {
      ev.preventDefault();
      api("save_snippet", r.id, t.value.trim(), x.value).then(function (ok) {
        if (!ok) toast("A snippet needs a trigger and some text", true); else LOADERS.snippets();
      }, failed("save the snippet"));
    } }, t, x, el("button", { type: "submit", class: "btn primary", text: "Save" }), btn("Cancel", show, "ghost")));
    t.focus();
  }
  show();
  return item;
}
function teamSnippetItem(r, i) {
  var trig = r.trigger || r.name || "";
  return el("div", { class: "item" },
    el("div", { class: "body" }, el("div", { class: "meta" }, el("span", { class: "tag", text: "say" }), el("strong", { text: trig })), el("div", { class: "text", text: r.text || "" })),
    el("div", { class: "tools" }, btn("Copy", function () { copyText(String(r.text || "")); }, "ghost"),
      isTeamAdmin() ? btn("Delete", function () {
        var sn = S.teamSnippets.slice(); sn.splice(i, 1);
        saveTeam(null, sn).then(function () { LOADERS.snippets(); });
      }, "ghost danger") : null));
}
function readFile(input) {
  return new Promise(function (resolve, reject) {
    var f = input.files && input.files[0];
    if (!f) { resolve(null); return; }
    var rd = new FileReader();
    rd.onload = function () { resolve(String(rd.result || "")); };
    rd.onerror = function () { reject(new Error("the file can't be read")); };
    rd.readAsText(f);
    input.value = "";
  });
}

// ---- writing styles ----
var STYLE_CHOICES = [["formal", "Formal", "Thank you for the update. I will review it today."],
  ["casual", "Casual", "Thanks for the update, I'll look at it today."],
  ["very_casual", "Very casual", "thanks! will look today"],
  ["excited", "Excited", "Thanks so much for the update! I'll dive in today!"]];
var CATS = [["email", "Email"], ["work", "Work chat"], ["personal", "Personal messages"], ["code", "Coding tools"], ["other", "Everything else"]];
LOADERS.style = function () {
  var root = clear($("style-cats"));
  var styles = S.settings.styles || {};
  var extra = S.settings.category_apps || {};
  var defaults = (S.boot && S.boot.category_defaults) || {};
  var level = el("select", { "aria-label": "Clean-up strength", onchange: function () { saveSetting("cleanup_level", this.value); } },
    [["none", "Only fix obvious slips"], ["light", "Light touch (recommended)"], ["medium", "Polish more freely"]].map(function (o) {
      return el("option", { value: o[0], text: o[1], selected: S.settings.cleanup_level === o[0] });
    }));
  root.appendChild(el("div", { class: "panel", style: "grid-column:1/-1" }, el("h2", { text: "How much the AI may change" }), level));
  CATS.forEach(function (c) {
    var cat = c[0];
    var panel = el("div", { class: "panel" }, el("h2", { text: c[1] }));
    if (cat !== "code") {
      var choice = el("div", { class: "choice", role: "radiogroup", "aria-label": c[1] + " style" });
      STYLE_CHOICES.forEach(function (s) {
        var input = el("input", { type: "radio", name: "style-" + cat, value: s[0], checked: styles[cat] === s[0], onchange: function () {
          var st = Object.assign({}, S.settings.styles || {}); st[cat] = s[0]; saveSetting("styles", st);
        } });
        choice.appendChild(el("label", null, input, el("span", null, el("strong", { text: s[1] }), " ", el("span", { class: "ex", text: s[2] }))));
      });
      panel.appendChild(choice);
    } else {
      panel.appendChild(el("p", { class: "hint", text: "In coding tools Quillora keeps names, symbols and casing as you say them." }));
    }
    var chips = el("div", { class: "chips" });
    (defaults[cat] || []).forEach(function (a) { chips.appendChild(el("span", { class: "chip", text: a })); });
    var mine = Array.isArray(extra[cat]) ? extra[cat] : [];
    mine.forEach(function (a, i) {
      chips.appendChild(el("span", { class: "chip mine" }, el("span", { text: String(a) }), el("button", { type: "button", text: "×", "aria-label": "Remove " + a, onclick: function () {
        var ca = Object.assign({}, S.settings.category_apps || {}); var l = mine.slice(); l.splice(i, 1); ca[cat] = l;
        saveSetting("category_apps", ca).then(LOADERS.style);
      } })));
    });
    var input = el("input", { placeholder: "Add an app by name", "aria-label": "Add an app to " + c[1] });
    panel.appendChild(el("div", { class: "hint", text: "Apps in this group" }));
    panel.appendChild(chips);
    panel.appendChild(el("form", { class: "inline", onsubmit: function (ev) {
      ev.preventDefault();
      var name = input.value.trim(); if (!name) return;
      var ca = Object.assign({}, S.settings.category_apps || {}); ca[cat] = mine.concat([name]);
      saveSetting("category_apps", ca).then(LOADERS.style);
    } }, input, el("button", { type: "submit", class: "btn", text: "Add" })));
    root.appendChild(panel);
  });
};

// ---- notes: saved while typing ----
var NOTE_SAVE_MS = 500;
LOADERS.notes = function () {
  return api("notes").then(function (list) {
    var root = clear($("notes-list"));
    list = Array.isArray(list) ? list : [];
    $("notes-empty").hidden = list.length > 0;
    list.forEach(function (n) { root.appendChild(noteCard(n)); });
  });
};
function noteCard(n) {
  var state = { id: n.id || 0, timer: 0, saving: null, dirty: false };
  var status = el("span", { text: n.updated ? new Date(n.updated * 1000).toLocaleString() : "New" });
  var area = el("textarea", { "aria-label": "Note", placeholder: "Write something…" });
  area.value = n.body || "";
  function save() {
    clearTimeout(state.timer);
    if (!state.dirty) return state.saving || Promise.resolve();
    state.dirty = false;
    var body = area.value;
    var prev = state.saving || Promise.resolve();
    // Saves run one after another so a new note is created once.
    state.saving = prev.then(function () { return api("save_note", state.id || 0, body); }).then(function (id) {
      state.id = id; card.setAttribute("data-id", id); status.textContent = "Saved";
    }, failed("save the note"));
    return state.saving;
  }
  area.addEventListener("input", function () { state.dirty = true; status.textContent = "Editing…"; clearTimeout(state.timer); state.timer = setTimeout(save, NOTE_SAVE_MS); });
  area.addEventListener("blur", save);
  var pin = btn(n.pinned ? "Unpin" : "Pin", function () {
    save().then(function () {
      if (!state.id) return;
      return api("pin_note", state.id, !n.pinned).then(LOADERS.notes, failed("pin the note"));
    });
  }, "ghost small");
  var del = btn("Delete", function () {
    clearTimeout(state.timer); state.dirty = false;
    (state.saving || Promise.resolve()).then(function () {
      if (!state.id) { card.remove(); return; }
      return api("delete_note", state.id).then(function () { card.remove(); }, failed("delete the note"));
    });
  }, "ghost small danger");
  var card = el("div", { class: "note" + (n.pinned ? " pinned" : ""), "data-id": state.id || "" }, area,
    el("div", { class: "note-foot" }, el("span", null, n.pinned ? "📌 " : "", status), el("span", null, pin, del)));
  card._save = save;
  return card;
}

// ---- settings ----
function saveSetting(key, value) {
  var patch = {}; patch[key] = value;
  return api("save_settings", patch).then(function (s) { S.settings = s || S.settings; return s; }, failed("save the setting"));
}
function switchRow(key, label, desc) {
  var input = el("input", { type: "checkbox", class: "switch", id: "set-" + key, checked: !!S.settings[key], onchange: function () { saveSetting(key, this.checked); } });
  return el("div", { class: "set-row" }, el("div", null, el("label", { class: "l", for: "set-" + key, text: label }), desc ? el("div", { class: "d", text: desc }) : null), input);
}
function selectRow(key, label, options, desc) {
  var cur = S.settings[key];
  var sel = el("select", { id: "set-" + key, onchange: function () { saveSetting(key, this.value).then(function () { if (key === "hotkey") renderWelcome(); }); } },
    options.map(function (o) { return el("option", { value: o.v, text: o.label, selected: o.v === cur }); }));
  if (cur !== undefined && !options.some(function (o) { return o.v === cur; })) sel.appendChild(el("option", { value: cur, text: String(cur), selected: true }));
  return el("div", { class: "set-row" }, el("div", null, el("label", { class: "l", for: "set-" + key, text: label }), desc ? el("div", { class: "d", text: desc }) : null), sel);
}
function numberRow(key, label, desc) {
  var input = el("input", { type: "number", min: 0, step: 1, id: "set-" + key, value: S.settings[key] == null ? 0 : S.settings[key],
    onchange: function () { var v = parseInt(this.value, 10); saveSetting(key, isNaN(v) || v < 0 ? 0 : v); } });
  return el("div", { class: "set-row" }, el("div", null, el("label", { class: "l", for: "set-" + key, text: label }), el("div", { class: "d", text: desc })), input);
}
function group(title, rows) { return el("div", { class: "set-group" }, el("h2", { text: title }), rows); }
LOADERS.settings = function () {
  return Promise.all([api("get_settings"), api("devices").catch(function () { return []; })]).then(function (r) {
    S.settings = r[0] || S.settings;
    var devices = Array.isArray(r[1]) ? r[1] : [];
    var b = S.boot || {};
    var mic = [{ v: "", label: "System default" }].concat(devices.map(function (d) { return { v: d.name, label: d.name + (d["default"] ? " (default)" : "") }; }));
    var meter = el("i");
    var level = el("span", { class: "d", text: "" });
    var test = btn("Test microphone", function () { micTest(test, meter, level); }, "small");
    var login = S.settings.login_item;
    var body = clear($("settings-body"));
    add(body, [
      group("Dictation", [
        selectRow("hotkey", "Hold to talk", b.hotkeys || [], "Hold it while you speak; tap then hold for hands-free."),
        selectRow("model", "Speech model", b.models || []),
        selectRow("language", "Language", b.languages || []),
        switchRow("translate_to_english", "Translate to English", "Speak any language, get English text."),
        switchRow("whisper_mode", "Whisper mode", "Lifts quiet speech before it is recognised."),
        switchRow("command_mode", "Command mode", "Hold Control with your key to give the AI an instruction."),
        switchRow("press_enter_command", "“Press enter” at the end presses Return")]),
      group("Speed (trial)", [
        switchRow("fast_encoder", "Quicker short dictations", "Listens to just the length you spoke, and again to the whole when unsure."),
        switchRow("live_transcription", "Transcribe at your pauses", "Long dictations are written down while you speak, so less is left when you let go.")]),
      group("Microphone", [
        selectRow("microphone", "Input", mic),
        el("div", { class: "set-row" }, el("div", null, el("div", { class: "l", text: "Level" }), level), el("div", { class: "actions", style: "margin:0" }, el("div", { class: "meter", role: "meter", "aria-label": "Microphone level" }, meter), test))]),
      group("Sound", [
        switchRow("sounds", "Sounds", "A soft cue when recording starts and stops."),
        switchRow("mute_music", "Mute other audio while recording")]),
      group("AI clean-up", [
        switchRow("ai_cleanup", "Clean up with AI", "Removes filler words and fixes punctuation."),
        switchRow("context_awareness", "Use the text around the cursor", "Helps spell names the way they already appear."),
        switchRow("smart_formatting", "Smart formatting", "Lists, numbers, dates and addresses."),
        switchRow("auto_learn", "Learn my corrections", "Words you fix after a dictation join your dictionary."),
        switchRow("use_team_lists", "Use my team's dictionary and snippets")]),
      group("History", [
        switchRow("save_history", "Keep a history of dictations"),
        numberRow("keep_audio_days", "Keep recordings for (days)", "0 keeps no recordings."),
        numberRow("history_days", "Keep dictations for (days)", "0 keeps them for ever.")]),
      group("System", [
        el("div", { class: "set-row" }, el("div", null, el("label", { class: "l", for: "set-launch_at_login", text: "Launch at login" }),
          el("div", { class: "d", text: login === "unavailable" ? "Not available for this installation." : login === "needs_approval" ? "Waiting for approval in your desktop's settings." : "Start Quillora when you log in." })),
          el("input", { type: "checkbox", class: "switch", id: "set-launch_at_login", checked: !!S.settings.launch_at_login, onchange: function () { saveSetting("launch_at_login", this.checked); } })),
        el("div", { class: "set-row" }, el("div", null, el("div", { class: "l", text: "Updates" }), el("div", { class: "d", id: "update-text", text: "Version " + (b.version || "") })),
          el("div", { class: "actions", style: "margin:0" }, btn("Check for updates", checkUpdate, "small"), btn("Restart Quillora", restartAgent, "small ghost"))),
        el("div", { class: "set-row" }, el("div", null, el("div", { class: "l", text: "Welcome tour" })), btn("Show again", function () { go("welcome"); }, "small ghost"))])]);
  });
};
// A live meter from short back-to-back recordings.
var MIC_TEST_STEPS = 10;
function micTest(button, meter, level) {
  if (button.disabled) return;
  button.disabled = true; button.textContent = "Listening…";
  var peak = 0, step = 0;
  function next() {
    if (step++ >= MIC_TEST_STEPS) return finish(null);
    return api("test_mic", 0.25).then(function (r) {
      if (!r || !r.ok) return finish((r && r.error) || "the microphone can't be opened");
      peak = Math.max(peak, Number(r.peak) || 0);
      meter.style.width = Math.min(100, Math.sqrt(Number(r.rms) || 0) * 250) + "%";
      return next();
    }, function (e) { finish(e.message); });
  }
  function finish(err) {
    button.disabled = false; button.textContent = "Test microphone";
    meter.style.width = "0";
    if (err) { level.textContent = "Problem: " + err; toast("Microphone · " + err, true); return; }
    level.textContent = peak < 0.01 ? "Silence: check the input or speak closer." : peak > 0.98 ? "Very loud: it may clip." : "Sounds good (peak " + Math.round(peak * 100) + "%).";
  }
  next();
}
function checkUpdate() {
  $("update-text").textContent = "Checking…";
  api("version").then(function (v) {
    var root = $("update-text"); clear(root);
    if (v && v.newer) {
      add(root, ["Version " + v.latest + " is available. ", v.notes ? el("span", { text: v.notes }) : null, " "]);
      root.appendChild(btn("Install", function () {
        api("install_update").then(function (r) { toast(r && r.ok ? "Installing · Quillora restarts by itself" : (r && r.error) || "Couldn't install", !(r && r.ok)); }, failed("install the update"));
      }, "small primary"));
    } else root.textContent = "You're on the latest version (" + ((v && v.current) || "") + ").";
  }, failed("check for updates"));
}
function restartAgent() { api("restart_agent").then(function () { toast("Quillora restarts in a moment"); }, failed("restart")); }

// ---- permissions ----
var PERMS = [["mic", "Microphone", "To hear you while you hold the key."],
  ["ax", "Accessibility", "To read the text around the cursor and paste into any app."],
  ["input", "Keyboard monitoring", "To notice the hold key in every app."]];
function permState(v) { return v === true ? ["Granted", "yes"] : v === false ? ["Not granted", "no"] : ["Unknown", "unk"]; }
LOADERS.perms = function () {
  return api("perms").then(function (p) {
    var list = clear($("perms-list"));
    PERMS.forEach(function (x) {
      var st = permState(p ? p[x[0]] : null);
      list.appendChild(el("div", { class: "item" }, el("div", { class: "body" }, el("div", { class: "text" }, el("strong", { text: x[1] }), " · ", el("span", { class: "perm-state " + st[1], text: st[0] })), el("div", { class: "meta", text: x[2] })),
        p && p[x[0]] === true ? null : el("div", { class: "tools" }, btn("Ask", function () { api("request_perm", x[0]).then(function () { setTimeout(LOADERS.perms, 1500); }, failed("ask for the permission")); }, "small"),
          btn("Open settings", function () { api("open_pane", x[0]).catch(failed("open the settings")); }, "small ghost"))));
    });
  });
};

// ---- team ----
LOADERS.team = function () {
  var box = $("team-status");
  return api("team_status", false).then(function (t) {
    S.team = t;
    clear(box);
    var mode = t && t.mode;
    var head = mode === "team" ? "Connected to your team" : mode === "key" ? "Using your own OpenRouter key" : "AI clean-up is off";
    box.appendChild(el("h2", { text: head }));
    var me = t && t.me;
    if (me && me.error) box.appendChild(el("p", { class: "msg err", text: me.error === "network" ? "The Quillora server can't be reached right now." : me.error === "bad_code" ? "The team code isn't accepted any more." : "The server answered " + me.error + "." }));
    else if (me && typeof me === "object") {
      var dl = el("dl", { class: "kv" });
      [["Name", me.holder], ["Team", me.team], ["Role", me.role], ["Today", me.cap_usd != null ? "$" + Number(me.used_usd || 0).toFixed(2) + " of $" + Number(me.cap_usd).toFixed(2) : null]]
        .forEach(function (r) { if (r[1] != null && r[1] !== "") add(dl, [el("dt", { text: r[0] }), el("dd", { text: r[1] })]); });
      box.appendChild(dl);
    } else if (mode === "none") box.appendChild(el("p", { class: "sub", text: "Dictation still works; the text is pasted as heard. Add a team code or your own key to clean it up." }));
    $("team-clear").hidden = !(t && t.code_set);
    $("own-key").placeholder = t && t.key_set ? "A key is saved · enter a new one or leave empty to remove" : "sk-or-…";
    var admin = isTeamAdmin();
    $("team-admin").hidden = !admin;
    if (admin) return api("admin_users").then(function (u) {
      var list = clear($("team-users"));
      if (!u || u.error != null || !Array.isArray(u.users)) { list.appendChild(el("p", { class: "sub", text: "The member list isn't available right now." })); return; }
      u.users.forEach(function (m) {
        list.appendChild(el("div", { class: "item" }, el("div", { class: "body" }, el("div", { class: "text" }, el("strong", { text: m.holder }), " ", el("span", { class: "tag", text: m.role }), m.disabled ? el("span", { class: "tag warn", text: "disabled" }) : null),
          el("div", { class: "meta", text: "Today $" + Number(m.used_usd || 0).toFixed(2) + " of $" + Number(m.cap_usd || 0).toFixed(2) + " · " + fmt(m.calls) + " calls" }))));
      });
    });
  });
};

// ---- welcome ----
function renderWelcome() {
  var steps = clear($("welcome-steps"));
  var meter = el("i"), level = el("span", { class: "d" });
  var test = btn("Test microphone", function () { micTest(test, meter, level); }, "small");
  add(steps, [
    el("li", null, el("h2", { text: "Your microphone" }), el("p", { class: "sub", text: "Say a few words and watch the meter move." }),
      el("div", { class: "actions" }, el("div", { class: "meter" }, meter), test, level)),
    el("li", null, el("h2", { text: "Let Quillora type for you" }), el("p", { class: "sub", text: "Quillora pastes into the app you are using. Check that accessibility is on." }),
      el("div", { class: "actions" }, btn("Check permissions", function () { go("perms"); }, "small"))),
    el("li", null, el("h2", { text: "Your first dictation" }),
      el("p", { class: "sub" }, "Click in the box, hold ", el("kbd", { text: hotkeyLabel(S.settings.hotkey) }), ", say “Hello from Quillora”, and let go."),
      el("textarea", { rows: 3, "aria-label": "Try dictating here", placeholder: "Your words appear here" }))]);
}
LOADERS.welcome = function () { renderWelcome(); };
function finishOnboarding() {
  api("finish_onboarding").then(function () { S.settings.onboarded = true; go("home"); toast("You're all set · hold your key anywhere to dictate"); }, failed("finish the welcome"));
}

// ---- start-up ----
var POLL_NAV_MS = 1000;
function pollNav() {
  api("poll_nav").then(function (p) { if (p) go(p); }, function () {}).then(function () { setTimeout(pollNav, POLL_NAV_MS); });
}
function wire() {
  document.querySelectorAll(".nav-item").forEach(function (b) { b.addEventListener("click", function () { go(b.getAttribute("data-page")); }); });
  document.querySelectorAll(".tab").forEach(function (t) { t.addEventListener("click", function () { setTab(t.getAttribute("data-list"), t.getAttribute("data-tab")); }); });
  var searchTimer = 0;
  $("history-search").addEventListener("input", function () { clearTimeout(searchTimer); searchTimer = setTimeout(renderHistory, 120); });
  $("history-clear").addEventListener("click", function () {
    confirmAsk("Delete every dictation and recording? This can't be undone.", "Delete all").then(function (yes) {
      if (yes) api("delete_all").then(function () { H.all = []; renderHistory(); toast("History deleted"); }, failed("delete the history"));
    });
  });
  $("word-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var p = $("word-phrase").value.trim(), r = $("word-replacement").value.trim();
    if (!p) return;
    if (S.tabs.dictionary === "team") {
      saveTeam((S.teamWords || []).concat([{ phrase: p, replacement: r }]), null).then(function () { $("word-phrase").value = ""; $("word-replacement").value = ""; LOADERS.dictionary(); });
      return;
    }
    api("add_word", p, r).then(function (ok) {
      if (!ok) { toast("That word can't be added (empty or longer than 120 characters)", true); return; }
      $("word-phrase").value = ""; $("word-replacement").value = ""; $("word-phrase").focus();
      LOADERS.dictionary();
    }, failed("add the word"));
  });
  $("word-import").addEventListener("click", function () { $("word-file").click(); });
  $("word-file").addEventListener("change", function () {
    readFile(this).then(function (text) {
      if (text === null) return;
      return api("import_words", text).then(function (n) { toast("Imported " + fmt(n) + " word" + (n === 1 ? "" : "s")); LOADERS.dictionary(); });
    }).catch(failed("import the words"));
  });
  $("snippet-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var t = $("snippet-trigger").value.trim(), x = $("snippet-text").value;
    if (S.tabs.snippets === "team") {
      saveTeam(null, (S.teamSnippets || []).concat([{ trigger: t, text: x }])).then(function () { LOADERS.snippets(); });
      return;
    }
    api("save_snippet", null, t, x).then(function (ok) {
      if (!ok) { toast("A snippet needs a trigger and some text", true); return; }
      $("snippet-trigger").value = ""; $("snippet-text").value = "";
      LOADERS.snippets();
    }, failed("save the snippet"));
  });
  $("snippet-import").addEventListener("click", function () { $("snippet-file").click(); });
  $("snippet-file").addEventListener("change", function () {
    readFile(this).then(function (text) {
      if (text === null) return;
      return api("import_snippets", text).then(function (n) {
        if (n < 0) toast("That file is not valid JSON", true); else { toast("Imported " + fmt(n) + " snippet" + (n === 1 ? "" : "s")); LOADERS.snippets(); }
      });
    }).catch(failed("import the snippets"));
  });
  $("note-new").addEventListener("click", function () {
    var card = noteCard({ id: 0, body: "", pinned: false });
    var list = $("notes-list");
    var firstUnpinned = list.querySelector(".note:not(.pinned)");
    list.insertBefore(card, firstUnpinned);
    $("notes-empty").hidden = true;
    card.querySelector("textarea").focus();
  });
  $("team-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var msg = $("team-msg"); msg.className = "msg"; msg.textContent = "Checking…";
    api("set_team_code", $("team-code").value).then(function (r) {
      if (r && r.ok) { msg.className = "msg ok"; msg.textContent = "Connected."; $("team-code").value = ""; LOADERS.team(); }
      else { msg.className = "msg err"; msg.textContent = (r && r.error) || "That didn't work."; }
    }, function (e) { msg.className = "msg err"; msg.textContent = e.message; });
  });
  $("team-clear").addEventListener("click", function () { api("clear_team_code").then(function () { $("team-msg").textContent = ""; LOADERS.team(); }, failed("disconnect")); });
  $("key-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    api("set_own_key", $("own-key").value).then(function (r) {
      var msg = $("key-msg"); msg.className = "msg ok"; msg.textContent = r && r.key_set ? "Key saved." : "Key removed.";
      $("own-key").value = ""; LOADERS.team();
    }, failed("save the key"));
  });
  $("perms-refresh").addEventListener("click", function () { LOADERS.perms().catch(failed("check the permissions")); });
  $("agent-restart").addEventListener("click", restartAgent);
  $("welcome-done").addEventListener("click", finishOnboarding);
  // Links never navigate the window: they open in the browser.
  document.addEventListener("click", function (ev) {
    var a = ev.target.closest && ev.target.closest("a[href]");
    if (!a) return;
    ev.preventDefault();
    api("open_url", a.getAttribute("href")).catch(function () {});
  });
  document.addEventListener("keydown", function (ev) {
    if ((ev.ctrlKey || ev.metaKey) && !ev.shiftKey && !ev.altKey && ev.key >= "1" && ev.key <= "9") {
      var items = document.querySelectorAll(".nav-item");
      var b = items[Number(ev.key) - 1];
      if (b) { ev.preventDefault(); go(b.getAttribute("data-page")); b.focus(); }
    }
  });
}
function boot() {
  wire();
  setTab("dictionary", "mine");
  setTab("snippets", "mine");
  go("home");
  return api("boot").then(function (b) {
    S.boot = b || {};
    S.settings = S.boot.settings || {};
    S.team = S.boot.team || null;
    $("version-foot").textContent = "Version " + (S.boot.version || "");
    if (!S.settings.onboarded) go("welcome");
    else if (S.page === "home") LOADERS.home().catch(failed("load home"));
  }, failed("start")).then(function () { pollNav(); });
}
window.boot = boot;
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", boot); else boot();
