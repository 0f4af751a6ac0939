// Start page until the front end is built: asks the native side for its
// health and shows the answer.
(function () {
  "use strict";
  const out = document.getElementById("health");
  const ipc = window.__VELTRIX_IPC__;
  if (!ipc) {
    out.textContent = "no desktop bridge";
    out.dataset.state = "offline";
    return;
  }
  ipc.invoke("health", {}).then(
    (report) => {
      out.textContent = JSON.stringify(report);
      out.dataset.state = "online";
    },
    (error) => {
      out.textContent = String(error);
      out.dataset.state = "offline";
    },
  );
})();
