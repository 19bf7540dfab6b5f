// Asio's own (non-template) implementation, compiled once here instead of in every source file that includes
// an Asio header: the build defines BOOST_ASIO_SEPARATE_COMPILATION (cmake/VortaDependencies.cmake), and
// commons, the lowest library, links this one (vorta_asio), so every program that uses Asio does.
#include <boost/asio/impl/src.hpp>
