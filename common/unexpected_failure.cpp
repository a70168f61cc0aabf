/*
 * Turns the exception being handled into a Spanish Error by rethrowing it into typed catch
 * clauses.
 */
#include "common/unexpected_failure.h"

#include <exception>
#include <new>

namespace molvera {

Error ErrorOfCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Error{"no hay memoria suficiente"};
  } catch (...) {
    return Error{"el instalador encontró un error inesperado"};
  }
}

}  // namespace molvera
