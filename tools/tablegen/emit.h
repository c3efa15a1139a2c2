// Writing a generated table set as C++ sources for the library.
#ifndef QUVELORA_TABLEGEN_EMIT_H
#define QUVELORA_TABLEGEN_EMIT_H

#include <string>

#include "generator.h"

namespace quvelora::tablegen {

// table_source is the translation unit that defines the six tables of one
// direction ("encrypt" or "decrypt").
std::string table_source(const direction_tables& tables, const std::string& direction);

// write_table_sources writes encrypt_tables.cpp and decrypt_tables.cpp into
// `dir`; false with a message on failure.
bool write_table_sources(const generated_tables& tables, const std::string& dir,
                         std::string& error);

}  // namespace quvelora::tablegen

#endif
