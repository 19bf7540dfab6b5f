// Asio's TLS implementation, compiled once here for every user of asio::ssl (the build compiles Asio
// separately: commons/asio.cpp has the rest).
#include <boost/asio/ssl/impl/src.hpp>
