#include "core/Uuid.h"

#include <uuid/uuid.h>

namespace kestrel::uuid {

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

} // namespace kestrel::uuid
