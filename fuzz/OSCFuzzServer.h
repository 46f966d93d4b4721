// The liblo server the OSC fuzzers dispatch datagrams to, as an OSC input makes one.

#pragma once

#include "FuzzInput.h"

#include <lo/lo.h>

namespace fuzz {

// Made once per process at the first call, with that call's handlers; its socket is never read.
inline lo_server oscServer(lo_err_handler refused, lo_method_handler onMessage)
{
    static const lo_server server = [refused, onMessage] {
        const lo_server made = lo_server_new_with_proto(nullptr, LO_UDP, refused);
        if (!made)
            brokenPromise();
        lo_server_enable_queue(made, 0, 1);
        lo_server_add_method(made, nullptr, nullptr, onMessage, nullptr);
        return made;
    }();
    return server;
}

}  // namespace fuzz
