# The demo publisher's server, shared by the run command and its tests (sourced, not run).

# Prints the bytes a second of an nginx-style rate ("1m", "512k", "2M", "300000"; "0" for none) or
# fails on anything else.
ld_demo_rate_bytes() {
  local rate="${1,,}"
  local number="${rate%[kmg]}"
  [[ "$number" =~ ^[0-9]+$ ]] || return 1
  case "$rate" in
    *k) echo $((number * 1024)) ;;
    *m) echo $((number * 1024 * 1024)) ;;
    *g) echo $((number * 1024 * 1024 * 1024)) ;;
    *) echo "$number" ;;
  esac
}

# The launcher asks for the game's data in ranges of this size (the chunk route), or a file a
# connection (the whole-file route).
LD_DEMO_CHUNK_BYTES=$((64 * 1024))

# Writes an nginx configuration serving root on 127.0.0.1:port, its logs and temporary files under
# folder, the game's data (below /cdn/ and /cdn2/) at rate bytes a second in all (0: no limit).
# nginx's limit_rate holds one connection only, and the chunk route keeps about ten of them busy:
# the requests are also paced (limit_req, queued rather than refused) so that the chunks of all
# connections together come at the rate.
ld_demo_nginx_conf() {
  local folder="$1" port="$2" root="$3" rate="$4"
  local limits="" zone=""
  if [ "$rate" -gt 0 ]; then
    # Requests a minute, so that low rates keep their precision.
    local per_minute=$(((rate * 60 + LD_DEMO_CHUNK_BYTES - 1) / LD_DEMO_CHUNK_BYTES))
    zone="limit_req_zone \$server_port zone=ld_demo_data:1m rate=${per_minute}r/m;"
    limits="limit_rate $rate; limit_req zone=ld_demo_data burst=100000;"
  fi
  mkdir -p "$folder"/{body,proxy,fastcgi,uwsgi,scgi}
  cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/error.log warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  access_log $folder/access.log;
  client_body_temp_path $folder/body;
  proxy_temp_path $folder/proxy;
  fastcgi_temp_path $folder/fastcgi;
  uwsgi_temp_path $folder/uwsgi;
  scgi_temp_path $folder/scgi;
  $zone
  server {
    listen 127.0.0.1:$port;
    root $root;
    location / { }
    location ~ ^/cdn2?/ { $limits }
  }
}
CONF
}

# True when something answers on 127.0.0.1:port.
ld_demo_port_busy() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A random port to start a test's search for a free one from: below the range the system hands out
# to outgoing connections, where any connection of another program may hold it by the time nginx
# binds. (Above that range when it starts too low to leave room.)
ld_demo_test_port() {
  local low=32768 high=60999
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  local bottom=20000 top=$((low - 200))
  if [ "$top" -lt $((bottom + 2000)) ]; then
    bottom=$((high + 1))
    top=65000
    [ "$top" -gt $((bottom + 100)) ] || { bottom=20000 top=30000; }
  fi
  echo $((bottom + RANDOM % (top - bottom)))
}
