#pragma once
// What the start-up benchmarks share: a new user's home to start the program in, and medians.

#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

// A new user's home: every XDG folder empty, inside it; the environment to start a program with.
inline std::vector<std::string> freshEnvironment(const std::filesystem::path& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    env.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
    env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    // The user switched OSC input on: the program's settings of the last session say so.
    QSettings settings(QString::fromStdString((home / ".config/Kavio/Kavio.conf").string()), QSettings::IniFormat);
    settings.setValue(QStringLiteral("appSetup"), QVariantMap{{QStringLiteral("oscEnableButton"), true}});
    settings.sync();
    return env;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
