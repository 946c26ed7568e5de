#include "core/Uuid.h"

#ifdef _WIN32
#include <rpc.h>
#include <windows.h>

#include <cstdio>
#else
#include <uuid/uuid.h>
#endif

namespace kestrel::uuid {

#ifdef _WIN32

// rpcrt4 fills the fields in host order; the text form is the same as libuuid's.
static std::string format(UUID const& id)
{
    char text[37];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
        static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
        id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return std::string(text, 36);
}

std::string v4()
{
    UUID id {};
    UuidCreate(&id);
    return format(id);
}

std::string v1()
{
    // RPC_S_UUID_LOCAL_ONLY (no network card) still gives a valid time-based id.
    UUID id {};
    UuidCreateSequential(&id);
    // Version 1 and the RFC 4122 variant, as libuuid gives them. Windows sets
    // both already; Wine leaves the variant bits to the clock sequence.
    id.Data3 = static_cast<unsigned short>((id.Data3 & 0x0fff) | 0x1000);
    id.Data4[0] = static_cast<unsigned char>((id.Data4[0] & 0x3f) | 0x80);
    return format(id);
}

#else

static std::string format(uuid_t const& id)
{
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

std::string v4()
{
    uuid_t id;
    uuid_generate_random(id);
    return format(id);
}

std::string v1()
{
    uuid_t id;
    uuid_generate_time(id);
    return format(id);
}

#endif

} // namespace kestrel::uuid
