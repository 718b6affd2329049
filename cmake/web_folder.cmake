# Copies the web page folder beside the programs (cmake -DSRC=web -DDST=bin/web -P),
# without the npm files, and adds the hls.js module and its worker from
# web/node_modules (scripts/install-deps installs them with npm ci).
file(COPY ${SRC}/ DESTINATION ${DST}
  PATTERN node_modules EXCLUDE
  PATTERN package.json EXCLUDE
  PATTERN package-lock.json EXCLUDE)
set(hls ${SRC}/node_modules/hls.js/dist)
if(EXISTS ${hls}/hls.min.mjs AND EXISTS ${hls}/hls.worker.js)
  file(COPY ${hls}/hls.min.mjs ${hls}/hls.worker.js DESTINATION ${DST}/js/vendor)
else()
  message(WARNING "web/node_modules has no hls.js: run scripts/install-deps (videos other than MP4 will not play in the web client)")
endif()
