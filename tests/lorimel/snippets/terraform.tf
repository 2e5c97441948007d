# Storage for logs
terraform {
  required_version = ">= 1.5"
}

variable "region" {
  type    = string
  default = "eu-west-1"
}

resource "aws_s3_bucket" "logs" {
  bucket = "logs-${var.region}"
  count  = 2
  tags = {
    Name = upper("logs")
  }
}

output "arn" {
  value = aws_s3_bucket.logs[0].arn
}
