/*
 * Builds result records as JSON objects and writes them as lines to one stream. The record
 * functions share no state; emit turns an object into text before any lock is taken and passes it
 * to emitText, which writes, flushes and counts under the mutex.
 */
#include "cli/JsonOutput.h"

namespace pindrel::cli {

void JsonOutput::emit(const nlohmann::json& object)
{
    // Replaced rather than refused: a file name need not be valid UTF-8.
    emitText(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void JsonOutput::emitText(std::string_view object)
{
    // The newline is joined on before the lock, so one fwrite carries the whole line and another
    // thread's line through the same object cannot land inside it.
    const std::string line = std::string(object) + "\n";
    std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fflush(m_out);
    ++m_count;
}

std::size_t JsonOutput::count() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

nlohmann::json jsonRecord(std::string_view command, std::optional<std::uint32_t> device,
                          std::optional<std::string> identity, std::string_view result, int exitCode, double seconds)
{
    nlohmann::json object;
    // Both arms are wrapped as json because the conditional needs one common type. Device 0 is a
    // value and stays 0; an empty optional becomes null.
    object["device"] = device ? nlohmann::json(*device) : nlohmann::json(nullptr);
    object["identity"] = identity ? nlohmann::json(*identity) : nlohmann::json(nullptr);
    object["command"] = command;
    object["result"] = result;
    object["exitCode"] = exitCode;
    object["seconds"] = seconds;
    return object;
}

nlohmann::json jsonRecord(std::string_view command, std::optional<std::uint32_t> device,
                          std::optional<std::string> identity, std::string_view result, ExitCode code, double seconds)
{
    return jsonRecord(command, device, std::move(identity), result, static_cast<int>(code), seconds);
}

nlohmann::json jsonRunError(std::string_view command, std::string_view result, std::string_view error, int exitCode,
                            double seconds)
{
    nlohmann::json object = jsonRecord(command, std::nullopt, std::nullopt, result, exitCode, seconds);
    // jsonRecord has already stored the command as "", so the field is overwritten here.
    if (command.empty())
        object["command"] = nullptr;
    object["error"] = error;
    return object;
}

} // namespace pindrel::cli
