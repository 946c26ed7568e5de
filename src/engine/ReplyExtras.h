#pragma once

// The extras of one reply gathered over its chunks, and how they reach the
// page and the store.

#include "engine/Bridge.h"
#include "engine/BridgeMessages.h"
#include "gemini/WireTypes.h"
#include "store/Records.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::engine {

// What a reply carried besides its text, gathered over its chunks.
//  - thought: the thought summaries' text (thought parts never reach the
//    reply's text or the history); each piece is sent as it arrives, the
//    whole text is stored.
//  - usage: the last usageMetadata, {"promptTokenCount", "candidatesTokenCount",
//    "thoughtsTokenCount", "totalTokenCount"} (plus the tool-prompt and cached
//    counts when there are any).
//  - search-entry: Google's Search Suggestions, renderedContent as sent (the
//    last one given).
//  - url-context: [{"url", "status"}], each address once, its last status.
//  - citations: citationMetadata's sources, each once, in arrival order.
//  - finish-message: the candidate's finishMessage (the last one given).
//  - model-version: the model that answered (the last modelVersion given).
struct ReplyExtras {
    std::string thought;
    std::optional<gemini::TokenUsage> usage;
    std::string searchEntry;
    std::vector<gemini::UrlRetrieval> urls;
    std::vector<gemini::Citation> citations;
    std::string finishMessage;
    std::string modelVersion;

    void addCitations(std::vector<gemini::Citation> const& more)
    {
        for (auto const& citation : more) {
            if (std::find(citations.begin(), citations.end(), citation) == citations.end())
                citations.push_back(citation);
        }
    }

    BridgeJson citationsJson() const
    {
        BridgeJson out = BridgeJson::array();
        for (auto const& c : citations) {
            BridgeJson item = { { "uri", c.uri }, { "title", c.title }, { "license", c.license } };
            if (c.startIndex >= 0)
                item["startIndex"] = c.startIndex;
            if (c.endIndex >= 0)
                item["endIndex"] = c.endIndex;
            out.push_back(std::move(item));
        }
        return out;
    }

    void addUrls(std::vector<gemini::UrlRetrieval> const& more)
    {
        for (auto const& url : more) {
            auto it = std::find_if(urls.begin(), urls.end(), [&](auto const& known) { return known.url == url.url; });
            if (it == urls.end())
                urls.push_back(url);
            else
                it->status = url.status;
        }
    }

    static BridgeJson usageJson(gemini::TokenUsage const& usage)
    {
        BridgeJson out = BridgeJson::object();
        out["promptTokenCount"] = usage.prompt;
        out["candidatesTokenCount"] = usage.reply;
        out["thoughtsTokenCount"] = usage.thoughts;
        out["totalTokenCount"] = usage.total;
        if (usage.toolPrompt > 0)
            out["toolUsePromptTokenCount"] = usage.toolPrompt;
        if (usage.cached > 0)
            out["cachedContentTokenCount"] = usage.cached;
        return out;
    }

    BridgeJson urlsJson() const
    {
        BridgeJson out = BridgeJson::array();
        for (auto const& url : urls)
            out.push_back(BridgeJson { { "url", url.url }, { "status", url.status } });
        return out;
    }

    // The extras shown at the reply's end, in the order they are sent.
    std::vector<std::pair<char const*, BridgeJson>> closing() const
    {
        std::vector<std::pair<char const*, BridgeJson>> out;
        if (!searchEntry.empty())
            out.emplace_back(kReplyExtraSearchEntry, BridgeJson(searchEntry));
        if (!urls.empty())
            out.emplace_back(kReplyExtraUrlContext, urlsJson());
        if (usage)
            out.emplace_back(kReplyExtraUsage, usageJson(*usage));
        if (!citations.empty())
            out.emplace_back(kReplyExtraCitations, citationsJson());
        if (!finishMessage.empty())
            out.emplace_back(kReplyExtraFinishMessage, BridgeJson(finishMessage));
        if (!modelVersion.empty())
            out.emplace_back(kReplyExtraModelVersion, BridgeJson(modelVersion));
        return out;
    }

    // The rows stored with the model record.
    std::vector<store::ReplyExtra> records(std::string const& msgUuid, int64_t time) const
    {
        std::vector<store::ReplyExtra> out;
        auto row = [&](char const* kind, BridgeJson const& data) {
            out.push_back(store::ReplyExtra { 0, msgUuid, kind, data.dump(-1, ' ', false, BridgeJson::error_handler_t::replace), time });
        };
        if (!thought.empty())
            row(kReplyExtraThought, BridgeJson(thought));
        for (auto const& [kind, data] : closing()) {
            // The answering model is kept as plain text, in a table of its own.
            if (std::string_view(kind) == kReplyExtraModelVersion)
                out.push_back(store::ReplyExtra { 0, msgUuid, kind, modelVersion, time });
            else
                row(kind, data);
        }
        return out;
    }
};

} // namespace kestrel::engine
