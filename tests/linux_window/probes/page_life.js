// The page is an application screen: the keys and clicks a player might use to reload, go
// back, zoom, print or inspect change nothing, no context menu opens on the page, and a text
// field keeps copy and paste. The test sends them to the window after "PROBE-READY".
const failures = [];
const expect = (cond, what) => { if (!cond) failures.push(what); };
const field = document.createElement("input");
field.style.cssText = "position:fixed;left:0;top:0;width:120px;height:30px;z-index:99999";
document.body.appendChild(field);
history.pushState({ moved: true }, "", "#moved");
let popped = 0;
window.addEventListener("popstate", () => popped++);
const width = window.innerWidth;
const ratio = window.devicePixelRatio;
const marker = Symbol("this document");
window.__probeMarker = marker;
console.log("PROBE-READY");
// The last step types "!" after pasting: a context menu left open would have taken the typing.
for (let i = 0; i < 600 && !field.value.endsWith("!"); i++) await new Promise((r) => setTimeout(r, 100));
expect(field.value === "abcabc!", "copy and paste in the field: " + JSON.stringify(field.value));
expect(window.__probeMarker === marker && location.hash === "#moved", "the page was reloaded or navigated");
expect(popped === 0, "history went back");
expect(window.innerWidth === width && window.devicePixelRatio === ratio,
  `zoomed: ${width}/${ratio} -> ${window.innerWidth}/${window.devicePixelRatio}`);
return { failures, value: field.value };
