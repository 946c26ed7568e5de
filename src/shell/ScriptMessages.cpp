#include "shell/ScriptMessages.h"

#include "shell/BridgeEnvelope.h"
#include "shell/BridgeScript.h"
#include "shell/ContentScheme.h"
#include "shell/GuiThread.h"
#include "shell/ShellCore.h"
#include "shell/StartupTrace.h"
#include "shell/WindowOperations.h"
#include "shell/WorkerPool.h"

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrel::shell {

std::string okReply(engine::BridgeJson value)
{
    engine::BridgeJson reply = engine::BridgeJson::object();
    reply["ok"] = std::move(value);
    return reply.dump(-1, ' ', false, engine::BridgeJson::error_handler_t::replace);
}

std::string errReply(std::string const& text)
{
    return nlohmann::json { { "err", text } }.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : m_reply(webkit_script_message_reply_ref(reply))
    , m_context(refGObject(context))
{
}

ScriptReply::~ScriptReply()
{
    GuiThread::release(m_reply.release(), [](void* reply) {
        webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
    });
    GuiThread::release(m_context.release(), g_object_unref);
}

void ScriptReply::answer(std::string const& json)
{
    auto value = adoptGObject(jsc_value_new_string(m_context.get(), json.c_str()));
    webkit_script_message_reply_return_value(m_reply.get(), value.get());
}

namespace {

// A reply at least this large (a session's history) leaves much memory freed
// behind it: its text, and the many small pieces of the JSON it was written
// from, spread over the worker's heap. glibc keeps freed memory in its heaps
// unless it lies at their top, so a long conversation opened once would keep
// its size of the program's memory for good; the heaps are trimmed after it.
constexpr std::size_t kTrimAfterReplyBytes = 256 * 1024;

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Runs a bound call on the worker pool and answers on the GUI thread.
void runBoundCall(std::shared_ptr<GtkShellCore> core, Envelope envelope, std::shared_ptr<ScriptReply> reply)
{
    core->pool->submit([core, reply = std::move(reply), envelope = std::move(envelope)]() mutable {
        std::string answer;
        if (!core->hooks.dispatcher) {
            answer = errReply("no backend");
        } else {
            try {
                auto result = core->hooks.dispatcher->call(envelope.object, envelope.method, envelope.args);
                answer = result ? okReply(std::move(*result)) : errReply(result.error().message);
            } catch (std::exception const& e) {
                answer = errReply(e.what());
            }
        }
        // The reply moves on with the answer, so that the worker holds no
        // reference once the answer is posted.
        GuiThread::post([core, reply = std::move(reply), method = envelope.method, answer = std::move(answer)]() mutable {
            if (trace::enabled())
                trace::mark("reply " + method);
            if (!core->closed)
                reply->answer(answer);
            if (answer.size() >= kTrimAfterReplyBytes) {
                std::string().swap(answer);
                core->pool->submit(releaseFreedMemory);
            }
        });
    });
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto core = static_cast<GtkShellCore*>(data)->shared_from_this();
    auto pending = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, kEnvelopeMalformed);
        return TRUE;
    }
    GCharPtr raw(jsc_value_to_string(value));
    std::string text = raw ? raw.get() : "";
    // Only the app's own page, which alone knows the token, reaches the backend.
    if (core->closed || !isPageUri(webkit_web_view_get_uri(core->view))) {
        webkit_script_message_reply_return_error_message(reply, kEnvelopeRefused);
        return TRUE;
    }
    auto envelope = parseEnvelope(text, core->token);
    if (!envelope) {
        webkit_script_message_reply_return_error_message(reply, envelope.error().message.c_str());
        return TRUE;
    }
    if (trace::enabled())
        trace::mark((envelope->kind == Envelope::Kind::Op ? "op " : "call ") + envelope->method);
    if (envelope->kind == Envelope::Kind::Op)
        runWindowOperation(*core, envelope->method, envelope->args, pending);
    else
        runBoundCall(std::move(core), std::move(*envelope), std::move(pending));
    return TRUE;
}

} // namespace

void handleScriptMessages(WebKitUserContentManager* content, GtkShellCore& core)
{
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
        G_CALLBACK(onScriptMessage), &core);
}

} // namespace kestrel::shell
