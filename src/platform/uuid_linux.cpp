/*
 * Produces UUIDs through libuuid: random ones and MD5 name-based ones in the DNS namespace, both
 * as lower-case text.
 */
#include "platform/uuid.hpp"

#include <uuid/uuid.h>

namespace qs::platform {

std::string random_uuid() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters plus the terminating null.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

std::string dns_name_uuid(std::string_view name) {
    uuid_t out;
    uuid_generate_md5(out, *uuid_get_template("dns"), name.data(), name.size());
    char text[37];
    uuid_unparse_lower(out, text);
    return text;
}

}  // namespace qs::platform
