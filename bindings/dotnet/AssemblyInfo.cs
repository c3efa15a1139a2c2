// AssemblyInfo: what the assembly says of itself, licence included, so that
// a package built from these sources by hand names it too. Its version is
// CMake's, in the AssemblyVersion.cs that configuring writes.
using System.Reflection;

[assembly:AssemblyTitle("Quvelora")]
[assembly:AssemblyDescription(
    ".NET binding of quvelora_dynamic, white-box AES in ECB and CBC mode")]
[assembly:AssemblyProduct("quvelora_dynamic")]
[assembly:AssemblyCompany("The quvelora_dynamic Authors")]
[assembly:AssemblyCopyright(
    "Copyright 2026 The quvelora_dynamic Authors. Licensed under Apache-2.0.")]
[assembly:AssemblyMetadata("License", "Apache-2.0")]
