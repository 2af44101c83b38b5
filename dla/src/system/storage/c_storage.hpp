// CStorage: the record behind the handle of the C interface, holding exactly one VectorStorage.
//
// The C header declares `struct CStorage` at global scope, where C code sees it, and never
// completes it. The record itself lives in this namespace; a handle is a pointer to such a
// record under the opaque type, and `to_handle` and `from_handle` convert between the two.
#pragma once

#include "dla_storage.h"
#include "vector_storage.hpp"

namespace dla::system::storage {

struct CStorage {
  VectorStorage storage;
};

inline ::CStorage* to_handle(CStorage* record) noexcept {
  return reinterpret_cast<::CStorage*>(record);
}

inline CStorage* from_handle(::CStorage* handle) noexcept {
  return reinterpret_cast<CStorage*>(handle);
}

inline const CStorage* from_handle(const ::CStorage* handle) noexcept {
  return reinterpret_cast<const CStorage*>(handle);
}

}  // namespace dla::system::storage
