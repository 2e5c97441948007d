// Service configuration
local base = import 'base.libsonnet';
local replicas(env) = if env == 'prod' then 3 else 1;

{
  name: 'api',
  replicas: replicas('prod'),
  ratio:: 0.5,
  /* multi-line text */
  banner: |||
    Hello
  |||,
  enabled: true,
}
