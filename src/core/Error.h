#pragma once

#include <string>
#include <utility>

namespace kestrel {

// What kind of failure an Error describes. The message is what users and the
// page see; the kind and code are for callers that need to branch on it.
enum class ErrorKind {
    Storage,    // SQLite or the data folder
    NotFound,   // a read that expected one row found none
    Credential, // the OS credential store
    Network,    // the request could not be sent / timed out before a reply
    Http,       // the API answered with an error status or error object
    Json,       // undecodable JSON
    Invalid,    // bad input (argument types, unsupported file type, ...)
    State,      // operation not possible in the current state ("client is nil")
};

struct Error {
    ErrorKind kind { ErrorKind::Invalid };
    int code { 0 };
    std::string message;

    static Error make(ErrorKind kind, std::string message, int code = 0)
    {
        return Error { kind, code, std::move(message) };
    }
};

} // namespace kestrel
