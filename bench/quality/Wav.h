#pragma once

// Mono WAV files: 32-bit float out; 16/24/32-bit PCM or 32/64-bit float in,
// channels averaged. Enough for what sox and espeak-ng write, with nothing
// to install.

#include <string>
#include <vector>

namespace tq
{

bool readWav (const std::string& path, std::vector<float>& samples, double& rate, std::string* error = nullptr);
bool writeWav (const std::string& path, const std::vector<float>& samples, double rate);

} // namespace tq
