# Install and run nginx
class profile::web (
  String $version = 'latest',
  Integer $workers = 4,
) {
  package { 'nginx': ensure => $version }
  service { 'nginx':
    ensure  => running,
    require => Package['nginx'],
  }
  if $workers > 2 { notify { "workers: ${workers}": } }
}
