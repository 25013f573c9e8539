#pragma once

namespace qn_core {

// One visitor from several lambdas: `std::visit(Overloaded{[](const A&) {...}, ...}, v)`.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace qn_core
