#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "journal/journal.hpp"

namespace qs::test {

// The process-wide journal takes one writer for the life of the process: the first call
// installs a recorder, and every call returns the lines written since then.
class JournalCapture {
  public:
    static JournalCapture& instance() {
        static JournalCapture* capture = [] {
            auto* c = new JournalCapture();
            journal::global().install(std::make_unique<Recorder>(*c));
            return c;
        }();
        return *capture;
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Lines that contain `text`.
    std::vector<std::string> matching(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& l : lines()) {
            if (l.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }

  private:
    struct Recorder final : journal::Writer {
        explicit Recorder(JournalCapture& c) : capture(c) {}
        void write(std::string_view line) override {
            std::lock_guard lock(capture.mutex_);
            capture.lines_.emplace_back(line);
        }
        JournalCapture& capture;
    };

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace qs::test
