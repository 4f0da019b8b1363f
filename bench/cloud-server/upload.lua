-- One multipart upload of the file FILE with the session TOKEN per request.
local f = assert(io.open(os.getenv("FILE"), "rb"))
local png = f:read("*a")
f:close()
local boundary = "vexmira-bench-boundary"
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TOKEN")
wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
wrk.body = "--" .. boundary .. "\r\n" ..
  "Content-Disposition: form-data; name=\"file\"; filename=\"bench.png\"\r\n" ..
  "Content-Type: image/png\r\n\r\n" .. png .. "\r\n--" .. boundary .. "--\r\n"
