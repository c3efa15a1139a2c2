// The --threads option of the streaming cipher commands.
#ifndef QUVELORA_CLI_THREAD_COUNT_H
#define QUVELORA_CLI_THREAD_COUNT_H

#include <cstddef>
#include <string>

#include "common/options.h"

namespace quvelora::cli {

// kMaxThreads bounds --threads: beyond it more threads only cost memory, a
// few chunks each.
inline constexpr unsigned kMaxThreads = 256;

// kMaxBufferBytes bounds the memory of the chunks in flight, two for each
// thread and two more: with 1 MiB chunks it allows 126 threads.
inline constexpr std::size_t kMaxBufferBytes = 256u << 20;

// default_threads is the number of CPUs this process may run on (its
// affinity, as taskset or a container's cpuset sets it), at least 1 and at
// most kMaxThreads.
unsigned default_threads();

// check_threads reads --threads into `threads`, default_threads() when it is
// absent; false with a one-line message unless it is a whole number from 1
// to kMaxThreads.
bool check_threads(const tools::option_values& values, unsigned& threads, std::string& error);

// threads_within_memory is `threads`, lowered so that the chunks in flight
// of `chunk` bytes each stay within kMaxBufferBytes; at least 1.
unsigned threads_within_memory(unsigned threads, std::size_t chunk);

}  // namespace quvelora::cli

#endif
