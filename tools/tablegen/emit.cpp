/*
 * Turns a generated table set into C++ source text, one file per direction. Each file's text is
 * built whole in memory, with the byte arrays first and then the layouts that are computed from
 * them at compile time, so the arrays must stay ahead of the layouts. The two files are written
 * one after the other, and the first failure ends the run.
 */
#include "emit.h"

#include <cstdio>

#include "common/files.h"

namespace quvelora::tablegen {
namespace {

void append_array(std::string& out, const std::string& name, const char* size_name,
                  const std::uint8_t* data, std::size_t len) {
    out += "alignas(64) constexpr std::uint8_t " + name + "[" + size_name + "] = {\n";
    // A cell such as " 0x0f," is six characters and a terminator, which fits in 8.
    char cell[8];
    for (std::size_t i = 0; i < len; ++i) {
        if (i % 16 == 0) out += "   ";
        std::snprintf(cell, sizeof cell, " 0x%02x,", data[i]);
        out += cell;
        if (i % 16 == 15) out += "\n";
    }
    out += "};\n\n";
}

}  // namespace

std::string table_source(const direction_tables& t, const std::string& direction) {
    std::string out;
    // Each table byte becomes six characters, so the 16 * 1024 T-box bytes alone need 98304;
    // reserving early avoids repeated regrowth.
    out.reserve(400000);
    out += "// Automatically generated code; do not modify directly.\n";
    out += "// Written by quvelora-tablegen: the " + direction +
           " table set of this build, derived from its table seed.\n\n";
    out += "#include \"tables/tables.h\"\n\nnamespace quvelora::tables {\n\n";
    // Both directions share one namespace, so the prefix keeps their names apart, as in
    // encrypt_tbox and decrypt_tbox.
    const std::string p = direction + "_";
    append_array(out, p + "input_map", "kInputMapBytes", t.input_map.data(), t.input_map.size());
    append_array(out, p + "round_xor", "kRoundXorBytes", t.round_xor.data(), t.round_xor.size());
    append_array(out, p + "tbox", "kTboxBytes", t.tbox.data(), t.tbox.size());
    append_array(out, p + "fold", "kFoldBytes", t.fold.data(), t.fold.size());
    append_array(out, p + "final_sub", "kFinalSubBytes", t.final_sub.data(), t.final_sub.size());
    append_array(out, p + "final_xor", "kFinalXorBytes", t.final_xor.data(), t.final_xor.size());
    // The tables are constexpr so that the compiler can derive the AVX-512
    // path's layout, the single-block rounds' and the hardened build's here,
    // from the very same entries.
    out += "alignas(64) constexpr vbmi_layout " + p + "vbmi_layout = make_vbmi_layout(" + p +
           "tbox);\n\n";
    // The condition goes into the text, so it is decided when the library compiles the generated
    // file, not when this tool is built.
    out += "#if defined(QUVELORA_HARDENED)\nalignas(64) constexpr hardened_layout " + p +
           "hardened_layout =\n    make_hardened_layout(" + p + "round_xor, " + p +
           "fold);\n#else\nalignas(64) constexpr single_block_layout " + p +
           "single_block_layout =\n    make_single_block_layout(" + p + "fold);\n#endif\n\n";
    out += "}  // namespace quvelora::tables\n";
    return out;
}

bool write_table_sources(const generated_tables& tables, const std::string& dir,
                         std::string& error) {
    const struct {
        const direction_tables* tables;
        const char* name;
    } parts[] = {{&tables.encrypt, "encrypt"}, {&tables.decrypt, "decrypt"}};
    for (const auto& part : parts) {
        const std::string text = table_source(*part.tables, part.name);
        const std::string path = dir + "/" + part.name + "_tables.cpp";
        // If the decrypt file fails, the encrypt file is already written and stays; act() in
        // main.cpp removes both.
        if (!tools::write_file_atomic(path, reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size(), error))
            return false;
    }
    return true;
}

}  // namespace quvelora::tablegen
