#pragma once
// Runs an independent client from npm (installed into the build tree by ctest's "npm_peers"
// set-up, KAVIO_NPM_PEERS_DIR) with Node.js: a script that prints one "RESULT <json>" line.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct NpmPeerRun {
    std::string skipReason;  // not empty: the package is not installed, and why
    int status = -1;         // the script's wait status
    std::string output;      // everything it printed
    nlohmann::json result;   // its RESULT line; null when it printed none
};

// Runs `script` with `argument` when `package` is installed; every run ends within 60 s.
inline NpmPeerRun runNpmPeer(const std::string& package, const std::string& script, const std::string& argument)
{
    NpmPeerRun run;
    const std::filesystem::path peers(KAVIO_NPM_PEERS_DIR);
    if (!std::filesystem::exists(peers / "node_modules" / package / "package.json")) {
        std::ifstream log(peers / "npm-install.log");
        std::stringstream why;
        why << log.rdbuf();
        run.skipReason = package + " is not installed (ctest's npm_peers set-up installs it): " + why.str();
        return run;
    }
    const std::string command = "NODE_PATH='" + (peers / "node_modules").string() + "' timeout 60 node '" + script +
                                "' '" + argument + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        run.output.append(chunk, n);
    run.status = ::pclose(pipe);
    if (const auto at = run.output.find("RESULT "); at != std::string::npos)
        run.result = nlohmann::json::parse(run.output.substr(at + 7, run.output.find('\n', at) - at - 7), nullptr, false);
    return run;
}
