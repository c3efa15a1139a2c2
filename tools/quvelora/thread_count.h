// The --threads option of the streaming cipher commands.
#ifndef QUVELORA_CLI_THREAD_COUNT_H
#define QUVELORA_CLI_THREAD_COUNT_H

#include <string>

#include "common/options.h"

namespace quvelora::cli {

// kMaxThreads bounds --threads: beyond it more threads only cost memory, a
// few chunks each.
inline constexpr unsigned kMaxThreads = 256;

// default_threads is the number of online CPUs, at least 1 and at most
// kMaxThreads.
unsigned default_threads();

// check_threads reads --threads into `threads`, default_threads() when it is
// absent; false with a one-line message unless it is a whole number from 1
// to kMaxThreads.
bool check_threads(const tools::option_values& values, unsigned& threads, std::string& error);

}  // namespace quvelora::cli

#endif
