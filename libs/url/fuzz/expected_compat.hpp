#pragma once
// Fuzz builds only (forced in with -include by run.sh). clang 14 with the
// system's libstdc++ 12 does not expose std::expected (it needs a newer
// __cpp_concepts), so this supplies the small part of it the URL library uses.
// Compilers that have std::expected never see this definition.
#include <expected>
#include <utility>
#include <variant>

#if !defined(__cpp_lib_expected)
namespace std {

template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(E e) : error_(std::move(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }

 private:
  E error_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  constexpr expected(const T& v) : v_(std::in_place_index<0>, v) {}
  constexpr expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class... Args>
  constexpr explicit expected(std::in_place_t, Args&&... args) : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u.error())) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

}  // namespace std
#endif
