#pragma once

// The implementation of Client over the platform's HTTP transport (Transport.h:
// libcurl, or WinHTTP on Windows). Immutable after creation, so one client may
// serve several threads at once; each call makes its own handles.

#include "gemini/Client.h"

namespace kestrel::gemini {

class ApiClient final : public Client {
public:
    explicit ApiClient(ClientOptions options);

    void listModels(std::function<bool(Result<Model>)> const& onModel) override;
    std::unique_ptr<Stream> streamGenerateContent(std::string const& model, std::vector<Content> const& contents,
        GenerationConfig const& config) override;

    // "<base>/v1beta/models/<id>:streamGenerateContent?alt=sse"
    std::string streamUrl(std::string const& model) const;

private:
    ClientOptions m_options; // baseUrl resolved, without a trailing "/"
};

} // namespace kestrel::gemini
