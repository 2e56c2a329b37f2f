#include "cli/convert_batch.h"

#include "cli/i18n.h"
#include "cli/terminal_text.h"
#include "cli/verbosity.h"
#include "download/download_folder.h"
#include "download/download_job.h"
#include "download/file_placement.h"
#include "download/user_file_mode.h"
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// More pictures of one name than any batch holds.
constexpr int kMaxNameNumber = 1 << 20;

bool name_exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

struct BatchState {
    const ConvertBatch& batch;
    OutputNames& names;
    std::vector<std::string> reserved;
    std::vector<BatchOutcome> outcomes;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable finished_one;
    int done = 0;
};

std::string system_error_text(const std::string& path) {
    return std::string(_("cannot write")) + " " + path + ": " + std::strerror(errno);
}

// The picture is converted into a private scratch file beside its name, so
// that it only appears there whole, given the user's permissions and moved
// to a name that is still free.
BatchOutcome convert_one(BatchState& state, size_t index, int slot) {
    const ConvertBatch& batch = state.batch;
    BatchOutcome outcome;
    std::string scratch;
    if (!CreateScratchFile(batch.folder, batch.extension, &scratch)) {
        outcome.error = system_error_text(batch.folder);
        return outcome;
    }
    AnnounceScratchFile(slot, scratch);
    if (convert_picture_file(batch.settings, batch.inputs[index], scratch, &outcome.error) &&
        chmod(scratch.c_str(), UserFileMode()) != 0) {
        outcome.error = system_error_text(scratch);
    }
    if (outcome.error.empty()) {
        const std::string name = output_name_for(batch.inputs[index], batch.extension);
        // A name reserved at the start may have been taken since.
        std::string target = state.reserved[index];
        while (target.empty() || !MoveWithoutReplacing(scratch, target)) {
            if (!target.empty() && errno != EEXIST) {
                outcome.error = system_error_text(target);
                break;
            }
            target = state.names.Reserve(name);
            if (target.empty()) {
                outcome.error = system_error_text(batch.folder + "/" + name);
                break;
            }
        }
        if (outcome.error.empty()) {
            outcome.output = target;
            cli_detail(TerminalText(batch.inputs[index] + " -> " + target));
        }
    }
    unlink(scratch.c_str());
    AnnounceScratchFile(slot, std::string());
    return outcome;
}

void work(BatchState& state, int slot) {
    for (size_t index; (index = state.next++) < state.batch.inputs.size();) {
        // A picture developed again from a JPEG picture writes its camera's
        // identity; the next raw file this thread converts must not inherit it.
        reset_exif_identity();
        BatchOutcome outcome = convert_one(state, index, slot);
        std::lock_guard<std::mutex> guard(state.lock);
        state.outcomes[index] = std::move(outcome);
        state.done += 1;
        state.finished_one.notify_one();
    }
}

} // namespace

OutputNames::OutputNames(std::string folder) : folder_(std::move(folder)) {}

std::string OutputNames::Reserve(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    int& number = next_number_.try_emplace(name, 1).first->second;
    for (; number <= kMaxNameNumber; ++number) {
        const std::string candidate = NumberedName(name, number);
        const std::string path = folder_ + "/" + candidate;
        if (given_.count(candidate) == 0 && !name_exists(path)) {
            given_.insert(candidate);
            ++number;
            return path;
        }
    }
    errno = EEXIST;
    return std::string();
}

std::string output_name_for(const std::string& input, const std::string& extension) {
    const size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name + extension;
}

std::vector<BatchOutcome>
run_convert_batch(const ConvertBatch& batch,
                  const std::function<void(int done, int total, int64_t remaining_ms)>& progress) {
    if (batch.inputs.empty()) {
        return {};
    }
    OutputNames names(batch.folder);
    BatchState state{batch, names, {}, std::vector<BatchOutcome>(batch.inputs.size()), {}, {}, {},
                     0};
    // Names are given in the order of the inputs, so a batch's result does
    // not depend on which picture happens to finish first.
    for (const std::string& input : batch.inputs) {
        state.reserved.push_back(names.Reserve(output_name_for(input, batch.extension)));
    }
    const int total = static_cast<int>(batch.inputs.size());
    const int jobs = std::clamp(batch.jobs, 1, std::min(total, kScratchSlots));
    // Pictures converted side by side keep every core busy already; a single
    // one shares its rows out over all of them.
    set_processing_threads(jobs > 1 ? 1 : 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int slot = 0; slot < jobs; ++slot) {
        workers.emplace_back(work, std::ref(state), slot);
    }
    for (int reported = 0; reported < total;) {
        std::unique_lock<std::mutex> guard(state.lock);
        state.finished_one.wait(guard, [&] { return state.done > reported; });
        reported = state.done;
        guard.unlock();
        if (progress) {
            const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
            progress(reported, total, RemainingMilliseconds(elapsed, reported, total - reported));
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return std::move(state.outcomes);
}
