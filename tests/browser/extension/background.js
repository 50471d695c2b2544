// Connects to the browser host, sends a fixed conversation and posts every
// reply (or the reason the connection ended) to the test's listener, whose
// address config.js gives.
importScripts("config.js");

function conversation() {
  return new Promise((resolve) => {
    const replies = [];
    const port = chrome.runtime.connectNative("com.orvanta.browser");
    const messages = [
      { id: "1", type: "hello", version: 1 },
      { id: "2", type: "candidates", origin: "https://admin.acme.example" },
      {
        id: "3",
        type: "fill",
        name: "acme-admin-login",
        origin: "https://admin.acme.example",
        fields: ["username", "password"],
      },
    ];
    let next = 0;
    const sendNext = () => {
      if (next === messages.length) {
        port.disconnect();
        resolve({ replies });
        return;
      }
      port.postMessage(messages[next++]);
    };
    port.onMessage.addListener((reply) => {
      replies.push(reply);
      sendNext();
    });
    port.onDisconnect.addListener(() => {
      const error = chrome.runtime.lastError ? chrome.runtime.lastError.message : "disconnected";
      resolve({ replies, disconnected: error });
    });
    sendNext();
  });
}

conversation()
  .catch((e) => ({ error: String(e) }))
  .then((report) => fetch(REPORT_URL, { method: "POST", body: JSON.stringify(report) }));
