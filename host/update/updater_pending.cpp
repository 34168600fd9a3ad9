// FIXME: placeholder until the self-updater lands.
#include "update/updater.hpp"

namespace lunvar::update {

// The header only declares this type, so it has to be complete here, before the constructor
// creates one.
struct Updater::State {};

Updater::Updater() : m_state(new State) {}
Updater::~Updater() { delete m_state; }

// Both operations fail at once with the same text, reading none of their arguments.
CommandResult Updater::check(const AppHandle&) {
    return std::unexpected(std::string("O atualizador ainda não foi implementado."));
}
CommandResult Updater::download_and_install(const AppHandle&, std::uint64_t, const Channel&) {
    return std::unexpected(std::string("O atualizador ainda não foi implementado."));
}

}  // namespace lunvar::update
