#pragma once
// The sample alerts the demo replays (samples/sample-feed.jsonl), as tests see them.
#include <cstddef>
#include <string>
#include <vector>

namespace kavrel_test {

// The file's path in the source tree.
std::string sample_feed_file();

// The symbols of the file's first `count` alert rows, in order.
std::vector<std::string> first_sample_symbols(std::size_t count);

}  // namespace kavrel_test
