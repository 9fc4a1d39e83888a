// Overload: a visitor assembled from lambdas, for std::visit over error and record variants.
#pragma once

namespace quorvane {

template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
// Spelled out because not every compiler we build with deduces it for aggregates with bases.
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace quorvane
