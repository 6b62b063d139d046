#pragma once

#include "HeadlessBrowser.h"

#include <QString>

// Makes every page a headless browser loads from now on find a WebSocket that never opens, as on
// a browser that refuses the page's certificate for WebSockets while it loads the page itself;
// and gives the pages the real one back. The script runs in each new document before the
// page's own.
class WebSocketBlocker
{
public:
    explicit WebSocketBlocker(HeadlessBrowser &browser) : m_browser(browser) {}

    bool block()
    {
        if (!m_script.isEmpty())
            return true;
        m_script = m_browser
                       .call(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
                             {{QStringLiteral("source"), QString::fromLatin1(script)}})
                       .value(QStringLiteral("identifier"))
                       .toString();
        return !m_script.isEmpty();
    }

    bool unblock()
    {
        if (m_script.isEmpty())
            return true;
        m_browser.call(QStringLiteral("Page.removeScriptToEvaluateOnNewDocument"),
                       {{QStringLiteral("identifier"), m_script}});
        m_script.clear();
        return m_browser.lastError().isEmpty();
    }

private:
    // Fails as a refused WebSocket does: an error, then a close without a code of the server's.
    static constexpr char script[] = R"js(
(() => {
  class FailingWebSocket extends EventTarget {
    constructor(url) {
      super();
      this.url = url;
      this.readyState = 0;
      setTimeout(() => {
        this.readyState = 3;
        this.dispatchEvent(new Event('error'));
        this.dispatchEvent(new CloseEvent('close', { code: 1006 }));
      }, 20);
    }
    send() { throw new DOMException('not open', 'InvalidStateError'); }
    close() {}
  }
  Object.assign(FailingWebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  window.WebSocket = FailingWebSocket;
})();
)js";

    HeadlessBrowser &m_browser;
    QString m_script;
};
