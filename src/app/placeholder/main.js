// Stand-in page used while the real page is not built: shows the window and
// exercises the bound objects, the runtime and the minute event.
const $ = (id) => document.getElementById(id);

const methods = [];
for (const [object, classes] of Object.entries(window.go || {}))
  for (const [cls, fns] of Object.entries(classes))
    for (const name of Object.keys(fns)) methods.push(`${object}.${cls}.${name}`);
$('methods').textContent = methods.length ? methods.join(', ') : 'none';

window.runtime.Environment().then((env) => { $('env').textContent = JSON.stringify(env); });

let ticks = 0;
window.runtime.EventsOn('update-session-list', () => { $('ticks').textContent = String(++ticks); });

const client = window.go?.client?.GeminiClient;
if (client?.HasSavedConfig) {
  client.HasSavedConfig().then((has) => { $('config').textContent = has ? 'yes' : 'no'; },
    (err) => { $('config').textContent = `error: ${err}`; });
} else {
  $('config').textContent = 'engine not bound';
}

$('quit').addEventListener('click', () => window.runtime.Quit());
window.runtime.WindowShow();
