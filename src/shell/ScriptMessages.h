#pragma once

// The page's messages to the shell: one script message handler with replies
// (kBridgeHandlerName). Each message is an envelope (BridgeEnvelope) holding
// either a bound call, which runs on the worker pool through the dispatcher,
// or a window operation, which runs on the GUI thread (WindowOperations).
// Only the page's own document, which alone knows the launch's token, is
// answered. The reply is JSON text: {"ok": value} or {"err": text}.

#include "engine/Bridge.h"
#include "shell/GObjectPtr.h"

#include <webkit2/webkit2.h>

#include <string>

namespace kestrel::shell {

struct GtkShellCore;

// `value` is moved into the reply (a session's history can be megabytes).
std::string okReply(engine::BridgeJson value);
std::string errReply(std::string const& text);

// One message's reply, kept until the answer is known. Answered on the GUI
// thread only; shared by the tasks that may answer it, and answered once.
class ScriptReply {
public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context);
    // The last holder may be a worker that ran the call: WebKit's reply and
    // the script context are released on the GUI thread all the same.
    ~ScriptReply();
    ScriptReply(ScriptReply const&) = delete;
    ScriptReply& operator=(ScriptReply const&) = delete;

    void answer(std::string const& json);

private:
    GlibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> m_reply;
    GObjectPtr<JSCContext> m_context;
};

// Registers the message handler on `content` for the shell `core`.
void handleScriptMessages(WebKitUserContentManager* content, GtkShellCore& core);

} // namespace kestrel::shell
