// Asio's own (non-template) implementation, compiled once here instead of in every source file that includes
// an Asio header: the build defines BOOST_ASIO_SEPARATE_COMPILATION (cmake/VortaDependencies.cmake), and
// commons is the lowest library, so every program that uses Asio links it.
#include <boost/asio/impl/src.hpp>
