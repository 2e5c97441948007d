# A job definition
job "web" {
  datacenters = ["dc1"]
  count       = 3
  ratio       = 0.5

  group "app" {
    task "server" {
      driver = "docker"
      config { image = "nginx:${var.tag}" }
    }
  }
}
