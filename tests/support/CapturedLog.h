#pragma once
// The program's log entries written while it lives, from a level on. Any thread may log
// meanwhile: the entries are read under the sink's lock.

#include "Log.h"
#include "LogFiles.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

class CapturedLog {
public:
    explicit CapturedLog(spdlog::level::level_enum from = spdlog::level::trace)
    {
        sink_->set_level(from);
        KavioLog::addSink(sink_);
    }
    ~CapturedLog() { KavioLog::removeSink(sink_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Whether an entry holds the text, with those the real-time threads queued.
    bool contains(std::string_view text) const { return count(text) > 0; }
    // How many entries hold the text.
    long count(std::string_view text) const
    {
        KavioLog::writeRealTimeEntries();
        const auto lines = sink_->last_formatted();
        return std::count_if(lines.begin(), lines.end(),
                             [text](const std::string& line) { return line.find(text) != std::string::npos; });
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1 << 16);
};
