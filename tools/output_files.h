// The files the headless runner writes at the end of a run. Each output is
// one slot, added once and named by its option. Before the run, Open checks
// that no two outputs, and no output and an input the run reads (the
// cartridge, a file read at the start), are the same file (device and
// inode, or folder and name for a file not yet there), nor standard output
// or error when those are files; then it makes each output's temporary file
// beside it, so a bad path fails at once. At the end, Write fills the
// temporary file and renames it over the output's path: a run that ends
// early, fails, or is stopped by SIGHUP, SIGINT, SIGQUIT, SIGTERM or SIGPIPE
// leaves every output as it was, the temporary files being removed. A path
// that is not a regular file (a device, a pipe) is written in place.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

struct OutputFile {
  const char* option = nullptr;  // "--screenshot", for messages
  const char* path = nullptr;    // set when the option is given
  bool wanted() const { return path != nullptr; }
};

// Adds an output slot named after its option; the slot's path stays unset
// until the option is seen. At most a handful of slots.
OutputFile& AddOutput(const char* option);

// A file the run reads (what names it: "the cartridge"), which no output
// may be.
void AddInput(const char* what, const char* path);

// A file the run reads at the start and writes itself at the end (a battery
// save, by option), which no output and no other input may be.
void AddWrittenInput(const char* option, const char* path);

// Checks the outputs and makes their temporary files; empty, or the reason
// none was made.
std::string OpenOutputs();

// Writes an output through write (which returns empty or what went wrong)
// and puts it in place; empty, or why the output was not written (then the
// path is as it was).
std::string WriteOutput(OutputFile& file, const std::function<std::string(std::FILE*)>& write);

// The stream of an output's temporary file, open from OpenOutputs on, for
// an output that fills it during the run and finishes it in WriteOutput's
// write; null for an output written in place, whose path is touched only by
// WriteOutput.
std::FILE* TemporaryStream(OutputFile& file);

// Drops every output not yet written, leaving its path as it was.
void DiscardOutputs();

// Back to no slots and no inputs, for tests of the runner's pieces.
void ClearOutputs();
