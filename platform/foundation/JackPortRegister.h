#pragma once
// Registering a port of our own. A server going away while it answers can hand back a handle that
// names no port (libjack, given it later, aborts or fails each call, a connection with a null
// name among them): only a handle the server lists under the name asked for is taken as a port.

#include "JackLibrary.h"

#include <string>

// The port, or nullptr when the server registered none under `shortName`.
inline jack_port_t* jackRegisterPort(jack_client_t* client, const std::string& shortName, const char* type,
                                     unsigned long flags) {
    jack_port_t* port = libjack().jack_port_register(client, shortName.c_str(), type, flags, 0);
    if (!port) return nullptr;
    const std::string fullName = std::string(libjack().jack_get_client_name(client)) + ':' + shortName;
    return libjack().jack_port_by_name(client, fullName.c_str()) == port ? port : nullptr;
}
