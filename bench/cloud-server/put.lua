-- One PUT of the file FILE per request.
local f = assert(io.open(os.getenv("FILE"), "rb"))
wrk.method = "PUT"
wrk.headers["Content-Type"] = "image/png"
wrk.body = f:read("*a")
f:close()
