// imageharbor-cli convert of many files into one folder, several at once.
#ifndef CLI_CONVERT_BATCH_H
#define CLI_CONVERT_BATCH_H

#include "cli/convert_file.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <vector>

// Names for the pictures of a batch: the first of "IMG0001.jpg",
// "IMG0001-2.jpg", ... that no earlier picture of the batch was given and
// that the folder does not hold.
class OutputNames {
  public:
    explicit OutputNames(std::string folder);
    // Safe to call from several threads.
    std::string Reserve(const std::string& name);

  private:
    std::string folder_;
    std::mutex lock_;
    std::set<std::string> given_;
    std::map<std::string, int> next_number_;
};

// The output name of input: its file name with everything from the last
// "." replaced by extension (".jpg").
std::string output_name_for(const std::string& input, const std::string& extension);

struct ConvertBatch {
    std::vector<std::string> inputs;
    std::string folder;
    std::string extension; // ".jpg", ".png", ".bmp" or ".ppm"
    int jobs = 1;          // pictures converted at once
    ConvertSettings settings;
};

struct BatchOutcome {
    std::string output; // the picture's path once converted
    std::string error;  // why it failed, translated; empty once converted
};

// Converts every input into the folder, `jobs` at a time (each picture's
// pipeline then runs on one thread; with one job, on every core). An output never
// replaces a file: it is written under a hidden scratch name and then moved
// to its reserved name (or, when that was taken meanwhile, to the next free
// one). progress(done, total, remaining_ms) is called on the calling thread
// after every picture. One outcome per input, in the inputs' order.
std::vector<BatchOutcome>
run_convert_batch(const ConvertBatch& batch,
                  const std::function<void(int done, int total, int64_t remaining_ms)>& progress);

#endif
