#pragma once
// One visitor from several lambdas, for std::visit over the sources' message variants.
namespace kavrel_core {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace kavrel_core
