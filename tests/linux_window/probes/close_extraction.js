// Closing the window while an archive unpacks: the window goes, and the process ends with 0
// once the extraction has returned (the test then finds the whole archive unpacked). Meanwhile
// the page's service calls keep answering.
const failures = [];
let extracted = "running";
window.__lunvar.invoke("extract_zip", { zipPath: "@ZIP_PATH@", destPath: "@DEST@" })
  .then(() => { extracted = "done"; }, (e) => { extracted = "failed: " + e; });
const answers = [];
for (let i = 0; i < 5; i++) answers.push(await window.__lunvar.invoke("plugin:app|version"));
if (answers.some((v) => v !== "0.1.3")) failures.push("service answers: " + JSON.stringify(answers));
if (extracted.startsWith("failed")) failures.push(extracted);
// Whether the service calls overtook the extraction (they should, unless the archive was quick).
return { failures, extractionWhenServicesAnswered: extracted };
